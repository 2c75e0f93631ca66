#include "session/prompts/prompt_registry.hpp"

#include <utility>
#include <variant>

#include "runtime/timeout.hpp"

namespace talvik::session {
namespace {

SessionError cancelled() {
    return SessionError(SessionErrorKind::PromptCancelled);
}

}  // namespace

// Keeps a prompt's entry from outliving its waiter, however the wait ends: the waiter may be
// torn down mid-wait (its task cancelled or its executor shut down) as well as return.
class PromptRegistry::Registration {
  public:
    Registration(PromptRegistry& registry, std::string prompt_id)
        : registry_(registry), prompt_id_(std::move(prompt_id)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { withdraw(); }

    // Takes the entry out if it is still pending. True when it was, so no answer can arrive any
    // more; false when an answer or a cancellation took it first.
    bool withdraw() {
        std::lock_guard lock(registry_.mutex_);
        return registry_.pending_.erase(prompt_id_) > 0;
    }

  private:
    PromptRegistry& registry_;
    std::string prompt_id_;
};

std::string PromptRegistry::next_prompt_id() {
    const std::uint64_t number = counter_.fetch_add(1, std::memory_order_relaxed);
    return "prompt-" + std::to_string(number);
}

asio::awaitable<Result<PromptAnswer, SessionError>> PromptRegistry::ask_prompt(
    EventSender& events, SessionPrompt prompt) {
    std::string prompt_id = next_prompt_id();
    auto slot = runtime::make_reply_slot<PromptAnswer>();
    {
        std::lock_guard lock(mutex_);
        pending_.emplace(prompt_id, PendingPrompt{std::move(slot.sender), prompt.kind});
    }
    Registration registration(*this, prompt_id);

    // Registered before it is sent, so an answer that comes back at once finds it.
    prompt.prompt_id = std::move(prompt_id);
    // Named rather than a temporary inside the co_await: g++ 12 mishandles temporaries with
    // destructors that live across a suspension.
    SessionEvent event{SessionEvent::Prompt{std::move(prompt)}};
    auto sent = co_await events.send(std::move(event));
    if (!sent) {
        co_return fail(cancelled());
    }

    // The user's time starts when the question is in the queue, not while it waited for room.
    const auto deadline = std::chrono::steady_clock::now() + answer_limit_;
    auto waited = co_await runtime::with_deadline(slot.receiver.receive(), deadline);
    if (waited && *waited) {
        co_return std::move(**waited);
    }
    if (registration.withdraw()) {
        co_return fail(cancelled());
    }
    // Something else took the entry between the end of the wait and the withdrawal. An answer
    // is put into the slot while the registry's lock is held, so if one won, it is there now.
    auto late = slot.receiver.try_receive();
    if (late) {
        co_return std::move(*late);
    }
    co_return fail(cancelled());
}

bool PromptRegistry::answer_prompt(std::string_view prompt_id, PromptAnswer&& answer) {
    {
        std::lock_guard lock(mutex_);
        auto entry = pending_.find(prompt_id);
        if (entry != pending_.end()) {
            auto taken = pending_.extract(entry);
            // Delivered under the lock: a waiter that finds its entry gone can rely on the
            // answer already being in its slot.
            auto delivered = taken.mapped().reply.send(std::move(answer));
            if (delivered) {
                return true;
            }
            answer = std::move(delivered.error());
        }
    }
    answer.wipe();
    return false;
}

std::optional<PromptKind> PromptRegistry::pending_prompt_kind(std::string_view prompt_id) const {
    std::lock_guard lock(mutex_);
    auto entry = pending_.find(prompt_id);
    if (entry == pending_.end()) {
        return std::nullopt;
    }
    return entry->second.kind;
}

void PromptRegistry::cancel_pending_prompts() {
    decltype(pending_) cancelled_prompts;
    {
        std::lock_guard lock(mutex_);
        cancelled_prompts.swap(pending_);
    }
    // Releasing the reply senders (here, outside the lock) wakes every waiter without an answer.
}

std::size_t PromptRegistry::pending_count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

SharedPromptRegistry new_prompt_registry(std::chrono::steady_clock::duration answer_limit) {
    return std::make_shared<PromptRegistry>(answer_limit);
}

asio::awaitable<Result<SecretString, SessionError>> await_ssh_prompt(
    PromptRegistry& registry, EventSender& events, PromptKind kind, std::string text,
    std::string host, std::uint16_t port) {
    SessionPrompt prompt = secret_prompt(kind, std::move(text), std::move(host), port);
    auto answer = co_await registry.ask_prompt(events, std::move(prompt));
    if (!answer) {
        co_return fail(std::move(answer.error()));
    }
    if (auto* secret = std::get_if<PromptAnswer::Secret>(&answer->value)) {
        co_return std::move(secret->text);
    }
    co_return fail(cancelled());
}

Result<void, SessionError> answer_ssh_prompt(PromptRegistry& registry, std::string_view prompt_id,
                                             PromptAnswer&& answer) {
    if (registry.answer_prompt(prompt_id, std::move(answer))) {
        return {};
    }
    return fail(cancelled());
}

}  // namespace talvik::session

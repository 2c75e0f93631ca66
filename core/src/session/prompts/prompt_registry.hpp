#pragma once

// The prompts of one SSH session. The session task (and the server-key check inside it) asks;
// the interface's commands answer, look up a prompt's kind, or cancel everything when the
// session closes. Each prompt ends exactly once: answered, expired or cancelled, whichever
// takes it out of the registry first.
//
// The map is guarded by a plain mutex, held only for one map operation and never across a
// wait. That keeps answering, looking up and cancelling callable from any thread and from
// destructors, so a waiter that is torn down mid-wait still removes its own entry.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "runtime/queue.hpp"
#include "runtime/reply_slot.hpp"
#include "session/prompts/prompt_answer.hpp"
#include "session/session_error.hpp"
#include "session/session_records.hpp"

namespace talvik::session {

using EventSender = runtime::Sender<SessionEvent>;

// How long a prompt waits for its answer, counted from when its event was queued.
inline constexpr std::chrono::seconds prompt_answer_limit{120};

class PromptRegistry {
  public:
    // answer_limit is the time a prompt waits; tests pass a short one.
    explicit PromptRegistry(std::chrono::steady_clock::duration answer_limit = prompt_answer_limit)
        : answer_limit_(answer_limit) {}
    PromptRegistry(const PromptRegistry&) = delete;
    PromptRegistry& operator=(const PromptRegistry&) = delete;

    // Registers the prompt under the next identifier ("prompt-1", "prompt-2", ...), sends it on
    // the event queue (waiting for room) and waits for the answer. Fails with PromptCancelled
    // when the queue is closed, no answer comes within the limit, or the prompt is cancelled.
    // The prompt's own prompt_id is overwritten. events must outlive the wait.
    asio::awaitable<Result<PromptAnswer, SessionError>> ask_prompt(EventSender& events,
                                                                   SessionPrompt prompt);

    // Hands the answer to the waiting prompt, removing it. True when delivered: the answer has
    // been moved out. False when no such prompt waits (never asked, already ended, or the
    // changed-key notice's empty identifier): a secret in the answer is then wiped in place.
    // The answer's kind is not checked here; the asking side decides what a mismatch means.
    bool answer_prompt(std::string_view prompt_id, PromptAnswer&& answer);

    // The kind of a pending prompt, or nothing when it is not pending.
    std::optional<PromptKind> pending_prompt_kind(std::string_view prompt_id) const;

    // Removes every pending prompt; each waiter ends with PromptCancelled.
    void cancel_pending_prompts();

    std::size_t pending_count() const;
    std::chrono::steady_clock::duration answer_limit() const { return answer_limit_; }

  private:
    struct PendingPrompt {
        runtime::ReplySender<PromptAnswer> reply;
        PromptKind kind;
    };
    class Registration;

    std::string next_prompt_id();

    const std::chrono::steady_clock::duration answer_limit_;
    std::atomic<std::uint64_t> counter_{1};
    mutable std::mutex mutex_;
    std::map<std::string, PendingPrompt, std::less<>> pending_;
};

using SharedPromptRegistry = std::shared_ptr<PromptRegistry>;

// A new registry for a new session: no prompts, the counter at 1.
SharedPromptRegistry new_prompt_registry(
    std::chrono::steady_clock::duration answer_limit = prompt_answer_limit);

// Asks for a secret (kind password, passphrase or keyboard_interactive) with every optional
// field of the prompt absent. A host-key decision given as the answer fails with PromptCancelled.
asio::awaitable<Result<SecretString, SessionError>> await_ssh_prompt(
    PromptRegistry& registry, EventSender& events, PromptKind kind, std::string text,
    std::string host, std::uint16_t port);

// answer_prompt as a command sees it: PromptCancelled when the answer was not delivered.
Result<void, SessionError> answer_ssh_prompt(PromptRegistry& registry, std::string_view prompt_id,
                                             PromptAnswer&& answer);

}  // namespace talvik::session

/*
 * Runs sessions on a worker pool for the tests and records what they emit. SessionHarness::start
 * opens a session, wraps its handle in a SessionWatch and spawns drain(), which passes events to
 * record() until the queue closes and then calls mark_ended(). Pool threads write the recorded
 * events and the test thread reads them, both under mutex_, with changed_ waking the waits.
 * Teardown has a fixed order: close the sessions, wait for their queues to end, release the
 * handles, then join the pool.
 */
#include "session_harness.hpp"

#include <stdlib.h>

#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <utility>

#include "model/credentials/secret_facade.hpp"

namespace talvik::session::testing {
namespace {

// Fails at the first step, opening an entry, so a store built on it gets no entry to read or
// write.
class FailingFacade final : public model::SecretFacade {
  public:
    Result<std::unique_ptr<model::SecretEntry>, model::SecretFailure> open_entry(
        std::string_view, std::string_view) override {
        return fail(model::SecretFailure::other("no secret service in this test"));
    }
};

// The shared_ptr is taken by value so that the coroutine's frame keeps the watch alive while it is
// suspended, even if the test has let go of its own.
asio::awaitable<void> drain(std::shared_ptr<SessionWatch> watch) {
    // The lock on the receiver is held for the whole drain, so this coroutine is the one reader
    // and events are recorded in queue order.
    auto guard = co_await watch->handle().events->lock();
    if (guard) {
        auto& receiver = **guard;
        for (;;) {
            auto event = co_await receiver.receive();
            if (!event) {
                break;
            }
            watch->record(std::move(*event));
        }
    }
    // Also reached when the lock could not be had, so that wait_until_ended() returns instead of
    // running into its limit.
    watch->mark_ended();
}

}  // namespace

Responder ScriptedResponder::build() const {
    // The answers are copied, so later changes to the builder do not affect this responder. They
    // sit behind shared pointers because std::function needs a copyable callable and a mutex is
    // not copyable; copies of the responder thus draw from the same queues.
    auto answers = std::make_shared<std::map<PromptKind, std::deque<std::string>>>(answers_);
    auto mutex = std::make_shared<std::mutex>();
    const bool accept = accept_host_keys_;
    return [answers, mutex, accept](const SessionPrompt& prompt) -> std::optional<PromptAnswer> {
        if (prompt.kind == PromptKind::host_key) {
            // A host key prompt without an id is a notice, and there is nothing to address an
            // answer to.
            if (prompt.prompt_id.empty()) {
                return std::nullopt;
            }
            return PromptAnswer::host_key_decision(accept);
        }
        std::lock_guard lock(*mutex);
        // operator[] makes an empty queue for a kind that was not scripted, which then counts as
        // used up. With two password texts, the first two password prompts get them in order and
        // the third is left waiting.
        auto& queue = (*answers)[prompt.kind];
        if (queue.empty()) {
            return std::nullopt;
        }
        std::string text = std::move(queue.front());
        queue.pop_front();
        return PromptAnswer::secret(SecretString(text));
    };
}

// Returns a copy made under the lock. The filtering readers below work on such a copy and must not
// hold mutex_ when they call this, since it is not recursive.
std::vector<SessionEvent> SessionWatch::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<SessionPrompt> SessionWatch::prompts() const {
    std::vector<SessionPrompt> found;
    for (const auto& event : events()) {
        if (const auto* prompt = std::get_if<SessionEvent::Prompt>(&event.value)) {
            found.push_back(prompt->prompt);
        }
    }
    return found;
}

std::vector<StateEvent> SessionWatch::states() const {
    std::vector<StateEvent> found;
    for (const auto& event : events()) {
        if (const auto* state = std::get_if<SessionEvent::State>(&event.value)) {
            found.push_back(*state);
        }
    }
    return found;
}

// Joins the chunks, so a text that was split over two Output events can still be found whole.
std::string SessionWatch::output() const {
    std::string text;
    for (const auto& event : events()) {
        if (const auto* output = std::get_if<SessionEvent::Output>(&event.value)) {
            text.append(output->bytes.begin(), output->bytes.end());
        }
    }
    return text;
}

std::vector<std::size_t> SessionWatch::output_sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& event : events()) {
        if (const auto* output = std::get_if<SessionEvent::Output>(&event.value)) {
            sizes.push_back(output->bytes.size());
        }
    }
    return sizes;
}

std::vector<std::string> SessionWatch::errors() const {
    std::vector<std::string> found;
    for (const auto& event : events()) {
        if (const auto* error = std::get_if<SessionEvent::Error>(&event.value)) {
            found.push_back(error->message);
        }
    }
    return found;
}

bool SessionWatch::wait_for(const std::function<bool(const SessionWatch&)>& condition,
                            std::chrono::milliseconds limit) const {
    // Fixed once, so a steady stream of events cannot push the limit further out.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        // The condition calls events(), ended() and the like, which lock mutex_ themselves;
        // calling it with the lock held would deadlock.
        lock.unlock();
        const bool met = condition(*this);
        lock.lock();
        if (met) {
            return true;
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            // The condition is tested once more after the deadline, so the result reflects the
            // events recorded by then.
            return condition(*this);
        }
    }
}

bool SessionWatch::wait_for_output(const std::string& text) const {
    return wait_for(
        [&](const SessionWatch& watch) { return watch.output().find(text) != std::string::npos; });
}

// Looks through the whole history, not at the current state: waiting for connected succeeds even
// if the session has since disconnected.
bool SessionWatch::wait_for_state(SessionState state) const {
    return wait_for([state](const SessionWatch& watch) {
        for (const auto& seen : watch.states()) {
            if (seen.state == state) {
                return true;
            }
        }
        return false;
    });
}

bool SessionWatch::wait_until_ended() const {
    return wait_for([](const SessionWatch& watch) { return watch.ended(); });
}

bool SessionWatch::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

// Empty both when the last state is not disconnected and when the session disconnected without a
// reason, so check states() where the difference matters.
std::optional<std::string> SessionWatch::final_reason() const {
    const auto all = states();
    if (all.empty() || all.back().state != SessionState::disconnected) {
        return std::nullopt;
    }
    return all.back().reason;
}

void SessionWatch::record(SessionEvent event) {
    std::optional<PromptAnswer> answer;
    std::string prompt_id;
    if (const auto* prompt = std::get_if<SessionEvent::Prompt>(&event.value)) {
        // Called without the lock, so a responder may itself read the watch or take its time. An
        // empty std::function would throw here.
        answer = responder_(prompt->prompt);
        // Copied now because the event is moved into events_ before the answer is sent.
        prompt_id = prompt->prompt.prompt_id;
    }
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
    // Answered after the event is stored, so a test that sees an effect of the answer already
    // finds the prompt in events().
    if (answer) {
        (void)answer_ssh_prompt(handle_, prompt_id, std::move(*answer));
    }
}

void SessionWatch::release_command_sender() {
    // A sender of a queue of its own takes the place of the session's.
    handle_.commands = runtime::make_bounded_queue<SessionCommand>(1).sender;
}

void SessionWatch::mark_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

// home_ is built from folder_, which works because folder_ is declared first. The manager is set
// in the body, once the environment is changed and the pool can supply its executor. The
// environment belongs to the whole process and the destructor does not restore it.
SessionHarness::SessionHarness(std::size_t workers) : home_(folder_ / "home"), pool_(workers) {
    std::filesystem::create_directories(home_ / ".ssh");
    // Nothing of the user running the tests may leak in: their keys, their agent.
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("SSH_AUTH_SOCK");
    manager_ = new_ssh_session_manager(known_hosts(), std::nullopt, in_memory_credential_store(),
                                       pool_.executor());
}

SessionHarness::~SessionHarness() {
    // Closing is requested for every watch before any wait, so the sessions can wind down side by
    // side instead of one after another.
    for (const auto& watch : watches_) {
        (void)close_ssh_session(watch->handle());
    }
    for (const auto& watch : watches_) {
        if (!watch->wait_until_ended()) {
            ADD_FAILURE() << "a session did not end";
        }
    }
    watches_.clear();
    manager_ = SshSessionManager{};
    pool_.join();
}

// The caller owns the returned handle. It is not in watches_, so no coroutine drains its events,
// and the destructor neither closes the session nor waits for it.
Result<SshSessionHandle, SessionError> SessionHarness::start_only(const model::HostProfile& profile,
                                                                  std::string tab_id) {
    return run_on(executor(), start_ssh_session(manager_, profile, std::move(tab_id)));
}

std::shared_ptr<SessionWatch> SessionHarness::start(const model::HostProfile& profile,
                                                    Responder responder, std::string tab_id) {
    auto handle = start_only(profile, std::move(tab_id));
    if (!handle) {
        ADD_FAILURE() << "start_ssh_session failed: " << session_error_text(handle.error());
        // Callers must check for null before using the watch; the failure is already reported.
        return nullptr;
    }
    auto watch = std::make_shared<SessionWatch>(std::move(*handle), std::move(responder));
    asio::co_spawn(executor(), drain(watch), asio::detached);
    watches_.push_back(watch);
    return watch;
}

std::size_t SessionHarness::registered() {
    auto sessions = manager_.sessions;
    // The registry is a parameter, not a capture: a coroutine copies its parameters into its own
    // frame, while captures stay in the lambda object. If the lock fails the count reads as 0, the
    // same as an empty registry.
    return run_on(executor(), [](SharedSessionRegistry registry) -> asio::awaitable<std::size_t> {
        auto guard = co_await registry->lock();
        co_return guard ? (*guard)->size() : 0;
    }(sessions));
}

bool SessionHarness::wait_for_registered(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + guard_limit;
    // Polls for exact equality, so a count that is reached and left again between two looks can be
    // missed.
    while (std::chrono::steady_clock::now() < deadline) {
        if (registered() == count) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

model::HostProfile make_profile(const std::string& host, std::uint16_t port,
                                const std::string& user, model::AuthConfig auth, std::string id) {
    model::HostProfile profile;
    profile.id = std::move(id);
    profile.name = "test host";
    profile.host = host;
    profile.port = port;
    profile.username = user;
    profile.auth = std::move(auth);
    profile.keepalive_secs = 30;
    return profile;
}

std::size_t open_descriptor_count() {
    std::size_t count = 0;
    // Reading the directory opens a descriptor too, and it is listed with the rest. Compare two
    // results of this function rather than relying on the absolute number.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

model::SharedCredentialStore unavailable_credential_store() {
    return std::make_shared<const model::CredentialStore>(std::string(model::app_identifier()),
                                                          std::make_shared<FailingFacade>());
}

model::SharedCredentialStore in_memory_credential_store() {
    return std::make_shared<const model::CredentialStore>(std::string(model::app_identifier()),
                                                          model::make_in_memory_secret_facade());
}

}  // namespace talvik::session::testing

// libssh 0.10 leaks its previous identity list each time ssh_userauth_agent starts over
// (ssh_agent_get_ident_count reinitialises the old buffer instead of freeing it), and agent
// authentication starts it over once per identity offered. The leak is libssh's, small and
// bounded by the number of identities; LeakSanitizer is told so instead of failing at random.
// libssh is built without frame pointers, so only the slow unwinder sees its callers.
extern "C" const char* __lsan_default_suppressions() {
    // Matches on any frame of the allocating stack, so other leaks below this function are hidden
    // as well.
    return "leak:ssh_userauth_agent\n";
}
// The sanitizer runtime finds this function by its unmangled name, hence extern "C". The slow
// unwinder makes allocations slower in sanitizer builds.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

#pragma once

// What the session tests share: a worker pool, a manager with its own known_hosts and an
// in-memory credential store, a HOME of the test's own, and a watcher per session that drains
// its event queue, records every event and answers prompts through a responder. Waits are
// deadlock guards only; no test measures time.

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/credentials/credential_store.hpp"
#include "model/records/host_profile.hpp"
#include "runtime/worker_pool.hpp"
#include "session/prompts/prompt_answer.hpp"
#include "session/session_records.hpp"
#include "session/ssh_session.hpp"
#include "support/temp_folder.hpp"

namespace talvik::session::testing {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds guard_limit{30};

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}

// Blocks the test thread until the coroutine has run on the executor. (co_spawn needs a
// default-constructible result, hence the optional.)
template <class T>
T run_on(asio::any_io_executor executor, asio::awaitable<T> task) {
    auto future = asio::co_spawn(executor, as_optional(std::move(task)), asio::use_future);
    if (future.wait_for(guard_limit) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock guard expired";
        std::terminate();
    }
    return std::move(*future.get());
}

// How a watcher answers a prompt: an answer, or nothing to leave it waiting.
using Responder = std::function<std::optional<PromptAnswer>(const SessionPrompt&)>;

// Trusts every new host key and answers secret prompts from per-kind queues of texts, in order;
// a kind whose queue is empty is left waiting.
class ScriptedResponder {
  public:
    ScriptedResponder& answer(PromptKind kind, std::string text) {
        answers_[kind].push_back(std::move(text));
        return *this;
    }
    ScriptedResponder& refuse_host_keys() {
        accept_host_keys_ = false;
        return *this;
    }
    Responder build() const;

  private:
    std::map<PromptKind, std::deque<std::string>> answers_;
    bool accept_host_keys_ = true;
};

class SessionWatch {
  public:
    explicit SessionWatch(SshSessionHandle handle, Responder responder)
        : handle_(std::move(handle)), responder_(std::move(responder)) {}

    const SshSessionHandle& handle() const { return handle_; }
    // Lets go of this watcher's command sender, as a shell whose every handle is gone would.
    void release_command_sender();
    std::vector<SessionEvent> events() const;
    // Every Prompt event's prompt, in order.
    std::vector<SessionPrompt> prompts() const;
    // The State events, in order.
    std::vector<StateEvent> states() const;
    // The concatenation of every Output event, and the events' sizes.
    std::string output() const;
    std::vector<std::size_t> output_sizes() const;
    std::vector<std::string> errors() const;

    // Waits until `condition` holds for the events so far; false at the guard.
    bool wait_for(const std::function<bool(const SessionWatch&)>& condition,
                  std::chrono::milliseconds limit = guard_limit) const;
    bool wait_for_output(const std::string& text) const;
    bool wait_for_state(SessionState state) const;
    // Waits until the event queue is closed: the task has ended and everything was drained.
    bool wait_until_ended() const;
    bool ended() const;

    // The final disconnected reason, once ended.
    std::optional<std::string> final_reason() const;

    // For the draining coroutine.
    void record(SessionEvent event);
    void mark_ended();

  private:
    SshSessionHandle handle_;
    const Responder responder_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<SessionEvent> events_;
    bool ended_ = false;
};

class SessionHarness {
  public:
    explicit SessionHarness(std::size_t workers = 3);
    ~SessionHarness();

    SshSessionManager& manager() { return manager_; }
    asio::any_io_executor executor() { return pool_.executor(); }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path known_hosts() const { return folder_ / "known_hosts"; }
    const model::SharedCredentialStore& credentials() const { return manager_.credentials; }
    void use_credentials(model::SharedCredentialStore store) {
        manager_.credentials = std::move(store);
    }

    // Starts a session and a watcher draining its events.
    std::shared_ptr<SessionWatch> start(const model::HostProfile& profile, Responder responder,
                                        std::string tab_id = "tab-1");
    Result<SshSessionHandle, SessionError> start_only(const model::HostProfile& profile,
                                                      std::string tab_id = "tab-1");

    // The number of sessions in the manager's registry.
    std::size_t registered();
    bool wait_for_registered(std::size_t count);

  private:
    talvik::testing::TempFolder folder_{"talvik-session-"};
    std::filesystem::path home_;
    runtime::WorkerPool pool_;
    SshSessionManager manager_;
    std::vector<std::shared_ptr<SessionWatch>> watches_;
};

// A profile for host:port and user with the given way of logging in.
model::HostProfile make_profile(const std::string& host, std::uint16_t port,
                                const std::string& user, model::AuthConfig auth,
                                std::string id = "host-1");

// The descriptors this process has open.
std::size_t open_descriptor_count();

// A credential store whose every operation fails.
model::SharedCredentialStore unavailable_credential_store();
model::SharedCredentialStore in_memory_credential_store();

}  // namespace talvik::session::testing

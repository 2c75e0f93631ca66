#pragma once

// SSH sessions as the rest of the system sees them: the manager that starts them, the handle
// through which the shell's commands reach a running session, and the inputs its task owns.
//
// Each session is one task on the runtime's workers, the only place its connection is touched.
// The handle holds the other ends: the command queue's sender, the event queue's receiver
// (shared, one drainer at a time), the prompt registry, the close signal, and a non-owning
// event sender, so that the event queue closes when the task ends even while handles remain.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "model/credentials/credential_store.hpp"
#include "model/records/host_profile.hpp"
#include "runtime/close_signal.hpp"
#include "runtime/mutex.hpp"
#include "runtime/queue.hpp"
#include "session/prompts/prompt_registry.hpp"
#include "session/session_error.hpp"
#include "session/session_records.hpp"

namespace talvik::session {

inline constexpr std::size_t command_queue_capacity = 32;
inline constexpr std::size_t event_queue_capacity = 64;

using CommandSender = runtime::Sender<SessionCommand>;
using CommandReceiver = runtime::Receiver<SessionCommand>;
using EventReceiver = runtime::Receiver<SessionEvent>;
using SharedEventReceiver = std::shared_ptr<runtime::Mutex<EventReceiver>>;

struct SshSessionHandle {
    std::string session_id;
    std::string tab_id;
    CommandSender commands;
    SharedEventReceiver events;
    SharedPromptRegistry prompts;
    runtime::CloseSender close;
    // For events from outside the task (the credential-store notice). It does not keep the
    // queue open: once the task has ended, sending through it fails.
    runtime::WeakSender<SessionEvent> extra_events;
};

using SessionMap = std::map<std::string, SshSessionHandle, std::less<>>;
using SharedSessionRegistry = std::shared_ptr<runtime::Mutex<SessionMap>>;

struct SshSessionManager {
    std::filesystem::path known_hosts_path;
    // Replaces every host's keepalive interval when present.
    std::optional<std::chrono::milliseconds> keepalive_override;
    SharedSessionRegistry sessions;
    model::SharedCredentialStore credentials;
    // Where session tasks run.
    asio::any_io_executor executor;
    // Where blocking file work of a session runs; the session's own thread when empty.
    asio::any_io_executor blocking_executor;
    // How long a prompt waits for its answer.
    std::chrono::steady_clock::duration prompt_answer_limit = session::prompt_answer_limit;
};

// A manager with an empty session registry.
SshSessionManager new_ssh_session_manager(
    std::filesystem::path known_hosts_path,
    std::optional<std::chrono::milliseconds> keepalive_override,
    model::SharedCredentialStore credentials, asio::any_io_executor executor,
    asio::any_io_executor blocking_executor = {});

struct SessionInputs {
    std::string session_id;
    model::HostProfile profile;
    std::filesystem::path known_hosts_path;
    std::optional<std::chrono::milliseconds> keepalive_override;
    SharedPromptRegistry prompts;
    model::SharedCredentialStore credentials;
    runtime::CloseReceiver close;
    runtime::Sender<SessionEvent> events;
    CommandReceiver commands;
    SharedSessionRegistry registry;
    asio::any_io_executor blocking_executor;
};

// Validates the profile (AuthenticationFailed when it is invalid, using up no number), names the
// session, makes its queues, signal and prompts, records the handle and starts the task.
asio::awaitable<Result<SshSessionHandle, SessionError>> start_ssh_session(
    const SshSessionManager& manager, model::HostProfile profile, std::string tab_id);

// The session task: runs the connection to its end, reports an error as an Error event and the
// final state, cancels the prompts and removes the session from the registry.
asio::awaitable<void> run_ssh_session(SessionInputs inputs);

// Queues terminal input. CommandClosed once the task has ended.
asio::awaitable<Result<void, SessionError>> write_ssh_input(const SshSessionHandle& handle,
                                                            std::vector<std::uint8_t> bytes);
// Queues a window size. CommandClosed once the task has ended.
asio::awaitable<Result<void, SessionError>> resize_ssh_terminal(const SshSessionHandle& handle,
                                                                std::uint32_t cols,
                                                                std::uint32_t rows);
// Cancels the pending prompts, then raises the close signal. CommandClosed when no task listens.
Result<void, SessionError> close_ssh_session(const SshSessionHandle& handle);
// Hands an answer to a waiting prompt; PromptCancelled when none waits under that identifier.
Result<void, SessionError> answer_ssh_prompt(const SshSessionHandle& handle,
                                             std::string_view prompt_id, PromptAnswer&& answer);
// Adds an event to the session's stream from outside the task. False once the task has ended.
asio::awaitable<bool> send_session_event(const SshSessionHandle& handle, SessionEvent event);

}  // namespace talvik::session

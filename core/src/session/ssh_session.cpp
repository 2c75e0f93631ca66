#include "session/ssh_session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <exception>
#include <utility>

#include "session/connect_ssh.hpp"
#include "session/terminal/terminal_pump.hpp"

namespace talvik::session {
namespace {

// Session numbers are unique in the process, so identifiers never repeat while it runs.
std::uint64_t next_session_number() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

SessionError command_closed() {
    return SessionError(SessionErrorKind::CommandClosed);
}

asio::awaitable<Result<void, SessionError>> queue_command(const SshSessionHandle& handle,
                                                          SessionCommand command) {
    CommandSender sender = handle.commands;
    auto sent = co_await sender.send(std::move(command));
    if (!sent) {
        co_return fail(command_closed());
    }
    co_return Result<void, SessionError>{};
}

asio::awaitable<Result<void, SessionError>> run_guarded(SessionInputs& inputs) {
    try {
        co_return co_await connect_ssh(inputs);
    } catch (const std::exception& error) {
        co_return fail(SessionError::ssh(error.what()));
    }
}

asio::awaitable<void> leave_registry(const SharedSessionRegistry& registry,
                                     const std::string& session_id) {
    if (!registry) {
        co_return;
    }
    SessionMap::node_type removed;
    {
        auto guard = co_await registry->lock();
        if (guard) {
            removed = (*guard)->extract(session_id);
        }
    }
    // The handle is released here, outside the registry's lock.
}

// Whoever drains the events learns that the session is over when the queue closes, so the event
// sender goes last: by then no close signal or command queue of the task listens any more.
void release_in_order(SessionInputs inputs) {
    {
        CommandReceiver commands = std::move(inputs.commands);
        runtime::CloseReceiver close = std::move(inputs.close);
        SharedSessionRegistry registry = std::move(inputs.registry);
        model::SharedCredentialStore credentials = std::move(inputs.credentials);
        SharedPromptRegistry prompts = std::move(inputs.prompts);
    }
    runtime::Sender<SessionEvent> events = std::move(inputs.events);
}

}  // namespace

SshSessionManager new_ssh_session_manager(
    std::filesystem::path known_hosts_path,
    std::optional<std::chrono::milliseconds> keepalive_override,
    model::SharedCredentialStore credentials, asio::any_io_executor executor,
    asio::any_io_executor blocking_executor) {
    SshSessionManager manager;
    manager.known_hosts_path = std::move(known_hosts_path);
    manager.keepalive_override = keepalive_override;
    manager.sessions = std::make_shared<runtime::Mutex<SessionMap>>();
    manager.credentials = std::move(credentials);
    manager.executor = std::move(executor);
    manager.blocking_executor = std::move(blocking_executor);
    return manager;
}

asio::awaitable<Result<SshSessionHandle, SessionError>> start_ssh_session(
    const SshSessionManager& manager, model::HostProfile profile, std::string tab_id) {
    if (!profile.validate()) {
        co_return fail(SessionError(SessionErrorKind::AuthenticationFailed));
    }
    std::string session_id = "session-" + std::to_string(next_session_number());

    auto commands = runtime::make_bounded_queue<SessionCommand>(command_queue_capacity);
    auto events = runtime::make_bounded_queue<SessionEvent>(event_queue_capacity);
    auto close = runtime::make_close_signal();
    SharedPromptRegistry prompts = new_prompt_registry(manager.prompt_answer_limit);
    auto shared_events =
        std::make_shared<runtime::Mutex<EventReceiver>>(std::move(events.receiver));

    SshSessionHandle handle{session_id, std::move(tab_id), commands.sender,          shared_events,
                            prompts,    close.sender,      events.sender.downgrade()};
    if (manager.sessions) {
        auto guard = co_await manager.sessions->lock();
        if (guard) {
            (*guard)->insert_or_assign(session_id, handle);
        }
    }

    SessionInputs inputs{session_id,
                         std::move(profile),
                         manager.known_hosts_path,
                         manager.keepalive_override,
                         prompts,
                         manager.credentials,
                         std::move(close.receiver),
                         std::move(events.sender),
                         std::move(commands.receiver),
                         manager.sessions,
                         manager.blocking_executor};
    asio::co_spawn(asio::make_strand(manager.executor), run_ssh_session(std::move(inputs)),
                   asio::detached);
    co_return handle;
}

asio::awaitable<void> run_ssh_session(SessionInputs inputs) {
    auto ended = co_await run_guarded(inputs);
    if (!ended) {
        const std::string message = session_error_user_message(ended.error());
        SessionEvent error{SessionEvent::Error{message}};
        auto sent = co_await inputs.events.send(std::move(error));
        (void)sent;
        co_await send_state(inputs.events, SessionState::disconnected, message);
    }
    inputs.prompts->cancel_pending_prompts();
    co_await leave_registry(inputs.registry, inputs.session_id);
    release_in_order(std::move(inputs));
}

asio::awaitable<Result<void, SessionError>> write_ssh_input(const SshSessionHandle& handle,
                                                            std::vector<std::uint8_t> bytes) {
    SessionCommand command{SessionCommand::Input{std::move(bytes)}};
    co_return co_await queue_command(handle, std::move(command));
}

asio::awaitable<Result<void, SessionError>> resize_ssh_terminal(const SshSessionHandle& handle,
                                                                std::uint32_t cols,
                                                                std::uint32_t rows) {
    SessionCommand command{SessionCommand::Resize{cols, rows}};
    co_return co_await queue_command(handle, std::move(command));
}

Result<void, SessionError> close_ssh_session(const SshSessionHandle& handle) {
    if (handle.prompts) {
        handle.prompts->cancel_pending_prompts();
    }
    if (!handle.close.raise()) {
        return fail(command_closed());
    }
    return {};
}

Result<void, SessionError> answer_ssh_prompt(const SshSessionHandle& handle,
                                             std::string_view prompt_id, PromptAnswer&& answer) {
    if (!handle.prompts) {
        answer.wipe();
        return fail(SessionError(SessionErrorKind::PromptCancelled));
    }
    return answer_ssh_prompt(*handle.prompts, prompt_id, std::move(answer));
}

asio::awaitable<bool> send_session_event(const SshSessionHandle& handle, SessionEvent event) {
    auto sender = handle.extra_events.upgrade();
    if (!sender) {
        co_return false;
    }
    auto sent = co_await sender->send(std::move(event));
    co_return sent.has_value();
}

}  // namespace talvik::session

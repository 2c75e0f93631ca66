/*
 * Runs the SSH session commands: connecting, writing, resizing, answering prompts and
 * disconnecting. Connecting stores the session's handle together with its host id in the shell's
 * registry, then spawns a detached forwarder that feeds output and interface events to the page.
 * The other commands find that entry by session id and act on its handle, turning session errors
 * into the text the page shows. Prompts reach the page as events and are answered by a separate
 * command, which can also store the secret under the host id kept in the entry. The registry is
 * shared by all these coroutines and is touched under its awaited lock.
 */
#include "ssh_commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "event_forwarding.hpp"
#include "session/record_json.hpp"
#include "session/session_error.hpp"
#include "session/ssh_session.hpp"

namespace talvik::shell {

namespace {

std::string error_text(const session::SessionError& error) {
    return session::session_error_text(error);
}

std::string command_closed_text() {
    return error_text(session::SessionError(session::SessionErrorKind::CommandClosed));
}

std::string prompt_cancelled_text() {
    return error_text(session::SessionError(session::SessionErrorKind::PromptCancelled));
}

}  // namespace

asio::awaitable<CommandOutcome> session_connect(std::shared_ptr<AppState> state,
                                                model::ConnectRequest request,
                                                std::unique_ptr<OutputChannel> channel,
                                                std::shared_ptr<EventSink> events) {
    // Copied before the profile is moved into the start call. The entry needs it later, when
    // session_respond_auth names the account for a remembered secret.
    std::string host_id = request.profile.id;
    auto started = co_await session::start_ssh_session(state->ssh_manager,
                                                       std::move(request.profile), request.tab_id);
    if (!started) {
        co_return fail(error_text(started.error()));
    }
    ShellSshSession entry{std::move(*started), std::move(host_id)};
    // Taken as a copy because the entry is moved into the forwarder, while the id is still needed
    // for the answer.
    const std::string session_id = entry.handle.session_id;
    {
        // The registry receives a copy of the entry, and it does so before the forwarder is
        // spawned; otherwise a session that closes at once could be forgotten first and registered
        // afterwards. The block ends the lock before the spawn.
        auto guard = co_await state->ssh_sessions->lock();
        if (guard) {
            (**guard).insert_or_assign(session_id, entry);
        }
    }
    asio::co_spawn(state->executor,
                   forward_ssh_events(std::move(events), std::move(entry), request.tab_id,
                                      session_id, std::move(channel), state->ssh_sessions),
                   asio::detached);
    co_return nlohmann::json(session_id).dump();
}

// The bytes go to the session as they came, with no text conversion here. An unknown session
// answers the lookup's error, a failed write the session's own.
asio::awaitable<CommandOutcome> session_write(const AppState& state, std::string session_id,
                                              std::vector<std::uint8_t> data) {
    auto found = co_await lookup_ssh_session(state, session_id);
    if (!found) {
        co_return fail(std::move(found.error()));
    }
    auto written = co_await session::write_ssh_input(found->handle, std::move(data));
    if (!written) {
        co_return fail(error_text(written.error()));
    }
    co_return null_result();
}

asio::awaitable<CommandOutcome> session_resize(const AppState& state, std::string session_id,
                                               std::uint32_t cols, std::uint32_t rows) {
    auto found = co_await lookup_ssh_session(state, session_id);
    if (!found) {
        co_return fail(std::move(found.error()));
    }
    auto resized = co_await session::resize_ssh_terminal(found->handle, cols, rows);
    if (!resized) {
        co_return fail(error_text(resized.error()));
    }
    co_return null_result();
}

// Disconnecting an id that is no longer registered still answers null, so the page may ask twice
// or after the session has ended by itself.
asio::awaitable<CommandOutcome> session_disconnect(const AppState& state, std::string session_id) {
    {
        auto guard = co_await state.ssh_sessions->lock();
        if (guard) {
            auto& map = **guard;
            if (auto found = map.find(session_id); found != map.end()) {
                // The entry is moved out before the erase destroys it, and the close uses this
                // local one. From here on other commands no longer find the session in the
                // registry.
                ShellSshSession removed = std::move(found->second);
                map.erase(found);
                if (auto closed = session::close_ssh_session(removed.handle); !closed) {
                    co_return fail(command_closed_text());
                }
            }
        }
    }
    // A second map, owned by the session manager, also holds the id. The registry's lock has been
    // released by now, so the two locks are not held together.
    auto guard = co_await state.ssh_manager.sessions->lock();
    if (guard) {
        (**guard).erase(session_id);
    }
    co_return null_result();
}

asio::awaitable<CommandOutcome> session_respond_host_key(const AppState& state,
                                                         std::string session_id,
                                                         std::string prompt_id, bool accept) {
    auto found = co_await lookup_ssh_session(state, session_id);
    if (!found) {
        co_return fail(std::move(found.error()));
    }
    // The prompt id ties the decision to one question. Whatever keeps the answer from being taken,
    // the page sees the cancelled-prompt text.
    auto answered = session::answer_ssh_prompt(found->handle, prompt_id,
                                               session::PromptAnswer::host_key_decision(accept));
    if (!answered) {
        co_return fail(prompt_cancelled_text());
    }
    co_return null_result();
}

// Answers a password or passphrase prompt and, when `remember` is set, stores the secret
// afterwards. Storing comes second, so an answer that was not accepted leaves the credential store
// unchanged.
asio::awaitable<CommandOutcome> session_respond_auth(const AppState& state, std::string session_id,
                                                     std::string prompt_id, SecretString secret,
                                                     bool remember,
                                                     std::optional<session::PromptKind> kind) {
    auto found = co_await lookup_ssh_session(state, session_id);
    if (!found) {
        co_return fail(std::move(found.error()));
    }
    std::optional<session::PromptKind> effective = kind;
    // The caller's kind wins; without one, the prompt itself is asked. This has to happen before
    // the answer, while the prompt can still be pending.
    if (!effective && found->handle.prompts) {
        effective = found->handle.prompts->pending_prompt_kind(prompt_id);
    }
    std::optional<SecretString> kept;
    // The answer below consumes `secret`, so a copy is made here, and only when it is to be kept.
    if (remember) {
        kept.emplace(secret);
    }
    auto answered = session::answer_ssh_prompt(found->handle, prompt_id,
                                               session::PromptAnswer::secret(std::move(secret)));
    if (!answered) {
        co_return fail(prompt_cancelled_text());
    }
    if (!kept) {
        co_return null_result();
    }
    // Anything but a passphrase counts as a password. With no kind given and none found for the
    // prompt, `effective` is empty, compares unequal, and the password account is chosen.
    const std::string account = effective == session::PromptKind::passphrase
                                    ? model::passphrase_account(found->host_id)
                                    : model::password_account(found->host_id);
    if (auto stored = state.credentials->store(account, std::move(*kept)); !stored) {
        // The answer is already in use: the login goes on, the user only learns that the secret
        // will be asked again next time.
        // Built before the await: g++ 12 mishandles temporaries inside a co_await expression.
        session::SessionEvent notice{session::ErrorEvent{std::string(keyring_unavailable_notice)}};
        (void)co_await session::send_session_event(found->handle, std::move(notice));
    }
    co_return null_result();
}

namespace {

// What SSH adds to the forwarding loop: its output events, its interface events, its close.
struct SshForwarding {
    // Borrowed from the parameters of forward_ssh_events, whose coroutine frame holds them until
    // the loop and clean-up are over.
    EventSink& events;
    const ShellSshSession& session;
    std::string_view tab_id;
    std::string_view session_id;

    // Gives access to the bytes inside the event without copying them; null means the event is not
    // terminal output.
    std::vector<std::uint8_t>* output(session::SessionEvent& event) {
        auto* output = std::get_if<session::OutputEvent>(&event.value);
        return output ? &output->bytes : nullptr;
    }
    // Some events have no counterpart on the page; interface_event then gives nothing and the
    // event is passed over.
    void emit(const session::SessionEvent& event) {
        if (auto interface = session::interface_event(event, tab_id, session_id)) {
            events.emit(interface->name, sorted_payload(interface->payload));
        }
    }
    // Unlike the RDP close this one needs no await, so it can run directly inside the loop. Its
    // result is ignored, as the session is ending anyway.
    void close() { (void)session::close_ssh_session(session.handle); }
};

}  // namespace

asio::awaitable<void> forward_ssh_events(std::shared_ptr<EventSink> events, ShellSshSession session,
                                         std::string tab_id, std::string session_id,
                                         std::unique_ptr<OutputChannel> channel,
                                         SshSessionRegistry registry) {
    SshForwarding forwarding{*events, session, tab_id, session_id};
    co_await forward_session_events<session::SessionEvent>(session.handle.events, *channel,
                                                           forwarding);
    // Signals the end of output to the page before the registry's lock is awaited.
    channel.reset();
    // Comparing the event queues makes sure the entry is this very session and not another one
    // stored under the same id.
    co_await forget_session(registry, session_id, [&](const ShellSshSession& entry) {
        return entry.handle.events == session.handle.events;
    });
}

}  // namespace talvik::shell

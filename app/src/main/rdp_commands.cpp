/*
 * Starts, feeds and ends RDP sessions for the page, and hands a host to the system's own client on
 * request. A successful connect enters the session's handle in the shell's registry and spawns a
 * detached forwarder, which from then on carries the session's events to the page. The feeding
 * commands look the session up by its id and queue their command on its handle. When the
 * forwarding loop ends, the forwarder clears the session from the registry and the manager; a
 * disconnect does not wait for that and takes the entry out itself.
 */
#include "rdp_commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "event_forwarding.hpp"
#include "rdp/session/rdp_error.hpp"
#include "session/record_json.hpp"

namespace talvik::shell {

namespace {

std::string channel_closed_text() {
    return std::string(rdp::rdp_error_message(rdp::RdpError::CommandChannelClosed));
}

// An absent text becomes JSON null, so the key stays in the payload: a state event without a
// reason carries "reason": null.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// The identifiers first, as a session's own payloads have them; the forwarder sorts.
nlohmann::ordered_json base_payload(std::string_view tab_id, std::string_view session_id) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["tab_id"] = tab_id;
    payload["session_id"] = session_id;
    return payload;
}

}  // namespace

// Answers the new session's id as JSON text, so the id abc comes back with quotes around it. A
// failed start answers the error text before anything is registered or spawned.
asio::awaitable<CommandOutcome> rdp_connect(std::shared_ptr<AppState> state,
                                            model::ConnectRequest request,
                                            std::unique_ptr<OutputChannel> channel,
                                            std::shared_ptr<EventSink> events) {
    auto started = co_await rdp::start_rdp_session(state->rdp_manager, std::move(request.profile));
    if (!started) {
        co_return fail(std::string(rdp::rdp_error_message(started.error())));
    }
    const std::string session_id = started->session_id;
    {
        // The registry gets a copy of the handle, as the original moves into the forwarder below.
        // Registering comes before the spawn, so that a forwarder which ends at once still finds
        // its entry to remove.
        auto guard = co_await state->rdp_sessions->lock();
        if (guard) {
            (**guard).insert_or_assign(session_id, started->handle);
        }
    }
    asio::co_spawn(
        state->executor,
        forward_rdp_events(std::move(events), std::move(started->handle), request.tab_id,
                           session_id, state->rdp_manager, std::move(channel), state->rdp_sessions),
        asio::detached);
    co_return nlohmann::json(session_id).dump();
}

// An id that is not in the registry is no error: the close is skipped and the answer is null, so a
// repeated disconnect succeeds too.
asio::awaitable<CommandOutcome> rdp_disconnect(const AppState& state, std::string session_id) {
    {
        auto guard = co_await state.rdp_sessions->lock();
        if (guard) {
            auto& map = **guard;
            if (auto found = map.find(session_id); found != map.end()) {
                // Moved out before the erase destroys the map node; the close then works on this
                // local handle. If closing fails, the entry has already left the registry.
                rdp::RdpSessionHandle removed = std::move(found->second);
                map.erase(found);
                if (auto closed = co_await rdp::close_rdp_session(removed); !closed) {
                    co_return fail(std::string(rdp::rdp_error_message(closed.error())));
                }
            }
        }
    }
    co_await rdp::remove_rdp_session(state.rdp_manager, session_id);
    co_return null_result();
}

asio::awaitable<CommandOutcome> rdp_send_command(const AppState& state, std::string session_id,
                                                 rdp::RdpCommand command) {
    auto found = co_await lookup_rdp_session(state, session_id);
    if (!found) {
        co_return fail(std::move(found.error()));
    }
    // Null tells the page that the command was queued, not that the session has carried it out.
    auto sent = co_await found->commands.send(std::move(command));
    if (!sent) {
        co_return fail(channel_closed_text());
    }
    co_return null_result();
}

// The order of the checks matters: `launch` is reached only with a profile that validates and has
// an RDP section, which it receives by reference. The path it returns is dropped, so the page sees
// just null on success.
CommandOutcome rdp_launch_mstsc(const model::HostProfile& profile, const MstscLauncher& launch) {
    if (auto valid = profile.validate(); !valid) {
        return fail(std::string(valid.error().message()));
    }
    if (!profile.rdp) {
        return fail(std::string(rdp_config_missing_text));
    }
    auto launched = launch(profile, *profile.rdp);
    if (!launched) {
        return fail(std::string(rdp::mstsc_error_message(launched.error().kind)));
    }
    return null_result();
}

namespace {

// What RDP adds to the forwarding loop: its frames, its interface events (a remote clipboard text
// goes to the local clipboard first), its close.
struct RdpForwarding {
    // The references and views point into the coroutine frame of forward_rdp_events, so this
    // object must not outlive that coroutine.
    EventSink& events;
    const rdp::RdpSessionHandle& handle;
    asio::any_io_executor executor;
    std::string_view tab_id;
    std::string_view session_id;

    // The pointer leads into the event itself and is good only as long as the event lives. Null
    // means the event is not a frame.
    std::vector<std::uint8_t>* output(rdp::RdpEvent& event) {
        auto* frame = std::get_if<rdp::RdpFrameEvent>(&event.value);
        return frame ? &frame->bytes : nullptr;
    }

    // The event is mutable so that a clipboard text can be moved out of it. A kind without a
    // branch below, such as a frame, sends nothing.
    void emit(rdp::RdpEvent& event) {
        nlohmann::ordered_json payload = base_payload(tab_id, session_id);
        std::visit(
            [&](auto& item) {
                using Item = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<Item, rdp::RdpStateEvent>) {
                    payload["state"] = session::session_state_name(item.state);
                    payload["reason"] = optional_text(item.reason);
                    send("rdp:state", payload);
                } else if constexpr (std::is_same_v<Item, rdp::RdpCertificateEvent>) {
                    payload["fingerprint_sha256"] = item.fingerprint_sha256;
                    payload["changed_from"] = optional_text(item.changed_from);
                    send("rdp:certificate", payload);
                } else if constexpr (std::is_same_v<Item, rdp::RdpAuthEvent>) {
                    payload["save_to_keyring"] = item.save_to_keyring;
                    send("rdp:auth", payload);
                } else if constexpr (std::is_same_v<Item, rdp::RdpClipboardEvent>) {
                    (void)events.write_clipboard(std::move(item.text));
                    // Carries just the two identifiers, as the text itself is already on the
                    // clipboard. It is sent even when that write reported false.
                    send("rdp:clipboard", payload);
                } else if constexpr (std::is_same_v<Item, rdp::RdpErrorEvent>) {
                    payload["message"] = item.message;
                    send("rdp:error", payload);
                }
            },
            event.value);
    }

    // The close may wait for room in a full command queue; it runs on its own while the loop
    // keeps the event queue moving, so neither side waits for the other.
    void close() {
        // The handle is passed as a parameter, not captured: a coroutine keeps its parameters in
        // its own frame, while captures would vanish with the temporary lambda at the end of this
        // statement.
        asio::co_spawn(
            executor,
            [](rdp::RdpSessionHandle closing) -> asio::awaitable<void> {
                (void)co_await rdp::close_rdp_session(closing);
            }(handle),
            asio::detached);
    }

    void send(std::string_view name, const nlohmann::ordered_json& payload) {
        events.emit(name, sorted_payload(payload));
    }
};

}  // namespace

asio::awaitable<void> forward_rdp_events(std::shared_ptr<EventSink> events,
                                         rdp::RdpSessionHandle handle, std::string tab_id,
                                         std::string session_id, rdp::RdpSessionManager manager,
                                         std::unique_ptr<OutputChannel> channel,
                                         RdpSessionRegistry registry) {
    RdpForwarding forwarding{*events, handle, co_await asio::this_coro::executor, tab_id,
                             session_id};
    co_await forward_session_events<rdp::RdpEvent>(handle.events, *channel, forwarding);
    // Dropped before the clean-up awaits below, so the page learns of the end without waiting for
    // them.
    channel.reset();
    // The test matches by event queue as well as by id, so an entry belonging to another session
    // under the same id does not count as this one.
    co_await forget_session(registry, session_id, [&](const rdp::RdpSessionHandle& entry) {
        return entry.events == handle.events;
    });
    co_await rdp::remove_rdp_session(manager, session_id);
}

}  // namespace talvik::shell

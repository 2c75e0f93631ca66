#include "rdp_commands.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "rdp/session/rdp_error.hpp"
#include "session/record_json.hpp"

namespace talvik::shell {

namespace {

std::string channel_closed_text() {
    return std::string(rdp::rdp_error_message(rdp::RdpError::CommandChannelClosed));
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// nlohmann::json keeps object keys sorted, which is the order the payloads go out in.
nlohmann::json base_payload(std::string_view tab_id, std::string_view session_id) {
    return nlohmann::json{{"session_id", session_id}, {"tab_id", tab_id}};
}

}  // namespace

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

asio::awaitable<CommandOutcome> rdp_disconnect(const AppState& state, std::string session_id) {
    {
        auto guard = co_await state.rdp_sessions->lock();
        if (guard) {
            auto& map = **guard;
            if (auto found = map.find(session_id); found != map.end()) {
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
    auto sent = co_await found->commands.send(std::move(command));
    if (!sent) {
        co_return fail(channel_closed_text());
    }
    co_return null_result();
}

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

asio::awaitable<void> forward_rdp_events(std::shared_ptr<EventSink> events,
                                         rdp::RdpSessionHandle handle, std::string tab_id,
                                         std::string session_id, rdp::RdpSessionManager manager,
                                         std::unique_ptr<OutputChannel> channel,
                                         RdpSessionRegistry registry) {
    bool page_listens = true;
    for (;;) {
        std::optional<rdp::RdpEvent> next;
        {
            auto guard = co_await handle.events->lock();
            if (!guard) {
                break;
            }
            auto received = co_await (**guard).receive();
            if (!received) {
                break;
            }
            next = std::move(*received);
        }
        if (!page_listens) {
            // Keep taking events so that the closing session never waits for room.
            continue;
        }
        nlohmann::json payload = base_payload(tab_id, session_id);
        std::visit(
            [&](auto& event) {
                using Event = std::decay_t<decltype(event)>;
                if constexpr (std::is_same_v<Event, rdp::RdpStateEvent>) {
                    payload["state"] = session::session_state_name(event.state);
                    payload["reason"] = optional_text(event.reason);
                    events->emit("rdp:state", payload);
                } else if constexpr (std::is_same_v<Event, rdp::RdpCertificateEvent>) {
                    payload["fingerprint_sha256"] = event.fingerprint_sha256;
                    payload["changed_from"] = optional_text(event.changed_from);
                    events->emit("rdp:certificate", payload);
                } else if constexpr (std::is_same_v<Event, rdp::RdpAuthEvent>) {
                    payload["save_to_keyring"] = event.save_to_keyring;
                    events->emit("rdp:auth", payload);
                } else if constexpr (std::is_same_v<Event, rdp::RdpClipboardEvent>) {
                    (void)events->write_clipboard(std::move(event.text));
                    events->emit("rdp:clipboard", payload);
                } else if constexpr (std::is_same_v<Event, rdp::RdpErrorEvent>) {
                    payload["message"] = event.message;
                    events->emit("rdp:error", payload);
                }
            },
            next->value);
        if (auto* frame = std::get_if<rdp::RdpFrameEvent>(&next->value)) {
            if (!co_await channel->send(std::move(frame->bytes))) {
                page_listens = false;
                // The close may wait for room in a full command queue; it runs on its own while
                // this loop keeps the event queue moving, so neither side waits for the other.
                asio::co_spawn(
                    co_await asio::this_coro::executor,
                    [](rdp::RdpSessionHandle closing) -> asio::awaitable<void> {
                        (void)co_await rdp::close_rdp_session(closing);
                    }(handle),
                    asio::detached);
            }
        }
    }
    channel.reset();
    {
        auto guard = co_await registry->lock();
        if (guard) {
            auto& map = **guard;
            if (auto found = map.find(session_id);
                found != map.end() && found->second.events == handle.events) {
                map.erase(found);
            }
        }
    }
    co_await rdp::remove_rdp_session(manager, session_id);
}

}  // namespace talvik::shell

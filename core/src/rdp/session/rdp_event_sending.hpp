#pragma once

// How the session task puts events on its event queue. Every send waits for room, and gives up
// when the session's shutdown flag changes first, so a stalled interface can never hold a
// session that is being closed.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "rdp/session/rdp_error.hpp"
#include "rdp/session/rdp_event.hpp"
#include "runtime/close_signal.hpp"
#include "runtime/queue.hpp"

namespace talvik::rdp {

using RdpEventSender = runtime::Sender<RdpEvent>;
using RdpEventReceiver = runtime::Receiver<RdpEvent>;

// True when the event was queued. False when the shutdown flag changed first (or every sender
// of it is gone) or the event queue is closed; the event is dropped then. When room and the
// flag come at the same moment, either may win.
asio::awaitable<bool> send_rdp_event(RdpEventSender& events, const runtime::CloseReceiver& shutdown,
                                     RdpEvent event);

// A state event; whether it could be queued does not matter to any caller.
asio::awaitable<void> send_rdp_state(RdpEventSender& events, const runtime::CloseReceiver& shutdown,
                                     session::SessionState state,
                                     std::optional<std::string> reason = std::nullopt);

// The error's message as an error event, then "disconnected" with the same message as reason.
// The session ends after it.
asio::awaitable<void> report_rdp_error(RdpEventSender& events,
                                       const runtime::CloseReceiver& shutdown, RdpError error);

}  // namespace talvik::rdp

#include "rdp/session/rdp_event_sending.hpp"

#include <tuple>
#include <utility>

#include "runtime/race.hpp"

namespace talvik::rdp {

// Every value that lives across a suspension is named here, never a temporary of the co_await
// expression: g++ 12 mishandles such temporaries when they have destructors.

asio::awaitable<bool> send_rdp_event(RdpEventSender& events, const runtime::CloseReceiver& shutdown,
                                     RdpEvent event) {
    auto send = events.send(std::move(event));
    auto flag = shutdown.wait();
    auto outcome = co_await runtime::race(std::move(send), std::move(flag));
    // A send that finished as the flag came in has queued its event: that counts as sent.
    const auto& sent = std::get<0>(outcome.results);
    co_return sent.has_value() && sent->has_value();
}

asio::awaitable<void> send_rdp_state(RdpEventSender& events, const runtime::CloseReceiver& shutdown,
                                     session::SessionState state,
                                     std::optional<std::string> reason) {
    RdpEvent event{RdpStateEvent{state, std::move(reason)}};
    auto send = send_rdp_event(events, shutdown, std::move(event));
    (void)co_await std::move(send);
}

asio::awaitable<void> report_rdp_error(RdpEventSender& events,
                                       const runtime::CloseReceiver& shutdown, RdpError error) {
    const std::string message(rdp_error_message(error));
    RdpEvent event{RdpErrorEvent{message}};
    auto send = send_rdp_event(events, shutdown, std::move(event));
    (void)co_await std::move(send);
    auto state = send_rdp_state(events, shutdown, session::SessionState::disconnected, message);
    co_await std::move(state);
}

}  // namespace talvik::rdp

/*
 * Runs a small event loop on its own thread that aborts a blocking connect when a deadline passes
 * or the shutdown signal fires. The public calls only put control messages into a bounded queue;
 * one coroutine, started by the constructor, races that queue against a timer and the signal. The
 * deadline and the aborting state are locals of the coroutine and need no lock, while two atomic
 * flags carry the outcome to other threads.
 */
#include "rdp/session/freerdp/rdp_freerdp_watchdog.hpp"

#include <sys/socket.h>
#include <winpr/synch.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include "runtime/race.hpp"

namespace talvik::rdp {
namespace {

constexpr auto abort_retry_interval = std::chrono::milliseconds(100);

// Without a deadline the timer is set to the clock's maximum, so in practice only the other racers
// can win. The error goes into `ignored` so that a cancelled wait ends without an exception.
asio::awaitable<void> until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(deadline.value_or(std::chrono::steady_clock::time_point::max()));
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

ConnectWatchdog::ConnectWatchdog(HANDLE abort_event, int socket, runtime::CloseReceiver shutdown)
    : abort_event_(abort_event), socket_(socket), shutdown_(std::move(shutdown)) {
    auto [sender, receiver] = runtime::make_bounded_queue<Control>(16);
    control_ = std::move(sender);
    auto watch = [this, receiver = std::move(receiver)]() mutable -> asio::awaitable<void> {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        bool watching_flag = true;
        // Once the connection is given up, the abort is repeated until the connect call has
        // returned: the library clears its abort event when it starts, which may come after.
        bool aborting = false;
        while (true) {
            auto next = receiver.receive();
            // Before an abort the deadline is an absolute time, so rounds that end for other
            // reasons do not stretch the window. Afterwards each round sets a new time 100 ms
            // ahead.
            auto timer = until(
                aborting ? std::optional(std::chrono::steady_clock::now() + abort_retry_interval)
                         : deadline);
            std::size_t winner = 0;
            std::optional<runtime::Receiver<Control>::Outcome> control;
            if (watching_flag) {
                auto flag = shutdown_.wait();
                auto outcome =
                    co_await runtime::race(std::move(next), std::move(timer), std::move(flag));
                winner = outcome.first;
                control = std::move(std::get<0>(outcome.results));
            } else {
                // The order of the racers is kept, so 0 still means the queue and 1 the timer, and
                // 2 cannot occur.
                auto outcome = co_await runtime::race(std::move(next), std::move(timer));
                winner = outcome.first;
                control = std::move(std::get<0>(outcome.results));
            }
            // A receive that lost the race may still have taken a message: it is handled as
            // well, or a lost stop would leave the destructor waiting forever.
            const bool receive_finished =
                winner == 0 || (control && (control->has_value() ||
                                            control->error() != runtime::ReceiveError::cancelled));
            if (receive_finished) {
                if (!control || !control->has_value()) co_return;
                if ((*control)->kind == Control::Kind::stop) co_return;
                // Giving up is final: arm and pause messages are still taken from the queue but no
                // longer change anything.
                if (!aborting) {
                    deadline = (*control)->kind == Control::Kind::arm
                                   ? std::optional((*control)->deadline)
                                   : std::nullopt;
                }
            }
            if (winner == 2) {
                shut_down_ = true;
                watching_flag = false;
            } else if (winner == 1 && !aborting) {
                // Retries also end with the timer winning, so without the `aborting` test a
                // shutdown would later be reported as a timeout too.
                timed_out_ = true;
            }
            if (winner != 0) {
                aborting = true;
                abort_connection();
            }
        }
    };
    // The coroutine is queued before the thread starts, because run() returns at once when there
    // is no work.
    asio::co_spawn(io_, std::move(watch), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

ConnectWatchdog::~ConnectWatchdog() {
    send(Control{Control::Kind::stop, {}});
    // The coroutine uses members through `this`, so the thread must end before they are destroyed.
    if (thread_.joinable()) thread_.join();
}

void ConnectWatchdog::send(Control control) {
    if (control_) (void)control_->try_send(control);
}

void ConnectWatchdog::arm(std::chrono::steady_clock::duration limit) {
    // The deadline is taken on the caller's thread, so time spent in the queue counts towards the
    // limit.
    send(Control{Control::Kind::arm, std::chrono::steady_clock::now() + limit});
}

void ConnectWatchdog::pause() {
    send(Control{Control::Kind::pause, {}});
}

void ConnectWatchdog::abort_connection() {
    if (abort_event_ != nullptr) (void)SetEvent(abort_event_);
    if (socket_ >= 0) (void)::shutdown(socket_, SHUT_RDWR);
}

}  // namespace talvik::rdp

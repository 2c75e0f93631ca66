#include "session/terminal/terminal_pump.hpp"

// ssh_send_keepalive is declared with the server functions, though clients use it too.
#include <libssh/server.h>

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "session/terminal/input_pacing.hpp"
#include "session/terminal/pump_wakeups.hpp"

namespace talvik::session {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = Result<void, SessionError>;
// Nothing: the loop goes on. A value: the loop ends with it.
using Verdict = std::optional<Outcome>;

inline constexpr std::string_view reason_cancelled = "cancelled";
inline constexpr std::string_view reason_closed_by_user = "closed by user";
inline constexpr std::string_view reason_remote_closed = "remote channel closed";

asio::awaitable<void> sleep_until(Clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

Outcome success() {
    return Outcome{};
}

class PumpLoop {
  public:
    PumpLoop(TerminalPump& pump, asio::any_io_executor strand)
        : pump_(pump), wakeups_(PumpWakeups::make(std::move(strand))) {
        const auto now = Clock::now();
        flush_deadline_ = now + flush_interval;
        next_keepalive_ = now + pump_.keepalive_interval;
        last_received_ = now;
        bytes_seen_ = pump_.connection.bytes_received();
    }

    asio::awaitable<Outcome> run() {
        const DisarmOnExit disarm(*wakeups_, pump_.connection);
        for (;;) {
            if (pump_.close.is_raised()) {
                co_return co_await end_with(reason_cancelled);
            }
            const bool received = take_network();
            if (!network_ok_ || pump_.channel.remote_ended()) {
                co_return co_await end_remote();
            }
            if (received && !pump_.connection.server_key_unchanged()) {
                co_return fail(SessionError::ssh("server key changed at a later key exchange"));
            }
            if (Verdict verdict = co_await run_due_work(); verdict) {
                co_return std::move(*verdict);
            }
            if (writing()) {
                if (Verdict verdict = write_pending(); verdict) {
                    co_return std::move(*verdict);
                }
                if (writing()) {
                    // The server's window is used up: wait for its adjustment, with the
                    // keepalive, the output and the close looked after meanwhile.
                    if (!received) {
                        if (Verdict verdict = co_await park(); verdict) {
                            co_return std::move(*verdict);
                        }
                    }
                    continue;
                }
            }
            if (auto next = next_command()) {
                if (*next) {
                    if (Verdict verdict = co_await handle(std::move(**next)); verdict) {
                        co_return std::move(*verdict);
                    }
                    continue;
                }
                if (next->error() == runtime::ReceiveError::closed) {
                    co_return co_await end_with(pump_.close.is_raised() ? reason_cancelled
                                                                        : reason_closed_by_user);
                }
            }
            if (received) {
                // libssh reads a few kilobytes per turn: more may already be waiting.
                continue;
            }
            if (Verdict verdict = co_await park(); verdict) {
                co_return std::move(*verdict);
            }
        }
    }

  private:
    // One turn of libssh. True when bytes came off the socket.
    bool take_network() {
        network_ok_ = pump_.channel.pump() && network_ok_ && !pump_.connection.transport_closed();
        const std::uint64_t seen = pump_.connection.bytes_received();
        if (seen == bytes_seen_) {
            return false;
        }
        bytes_seen_ = seen;
        last_received_ = Clock::now();
        return true;
    }

    // Size and time flushes, a settled window size, and the keepalive.
    asio::awaitable<Verdict> run_due_work() {
        auto& buffer = pump_.channel.output();
        if (!buffer.empty() &&
            (buffer.size() >= output_buffer_room || Clock::now() >= flush_deadline_)) {
            if (!co_await flush()) {
                co_return fail(SessionError(SessionErrorKind::CommandClosed));
            }
        }
        const auto now = Clock::now();
        if (pending_size_ && now >= resize_deadline_) {
            const ResizeCommand size = *std::exchange(pending_size_, std::nullopt);
            if (!pump_.channel.change_size(size.cols, size.rows)) {
                co_return fail(SessionError::ssh("window change failed"));
            }
        }
        if (now >= next_keepalive_) {
            co_return keepalive(now);
        }
        co_return std::nullopt;
    }

    Verdict keepalive(Clock::time_point now) {
        if (now - last_received_ >= pump_.keepalive_max * pump_.keepalive_interval) {
            return fail(SessionError::ssh("no answer to keepalives"));
        }
        // libssh waits for the answer of its previous request before it sends the next one, and
        // a call that takes an answer sends nothing; the second call sends in that case.
        ssh_send_keepalive(pump_.connection.raw());
        ssh_send_keepalive(pump_.connection.raw());
        next_keepalive_ = now + pump_.keepalive_interval;
        return std::nullopt;
    }

    asio::awaitable<bool> flush() {
        SessionEvent event{SessionEvent::Output{pump_.channel.take_output()}};
        // With room in the queue the event goes in at once: the pump is not suspended and handed
        // to another worker for every block of output. A waiting forwarder runs on this worker
        // once the pump parks, instead of on an idle worker woken for every block (the pump
        // never blocks, so it waits no longer than that).
        auto tried = pump_.events.try_send(std::move(event), output_events_ahead,
                                           runtime::Resume::after_caller);
        bool sent = tried.has_value();
        if (!sent && tried.error().reason == runtime::SendFailure::full) {
            auto waited = co_await pump_.events.send_within(output_events_ahead,
                                                            std::move(tried.error().item));
            sent = waited.has_value();
        }
        flush_deadline_ = Clock::now() + flush_interval;
        co_return sent;
    }

    asio::awaitable<Verdict> handle(SessionCommand command) {
        if (auto* size = std::get_if<SessionCommand::Resize>(&command.value)) {
            pending_size_ = *size;
            resize_deadline_ = Clock::now() + resize_settle_time;
            co_return std::nullopt;
        }
        auto& input = std::get<SessionCommand::Input>(command.value);
        pending_input_ = std::move(input.bytes);
        pending_offset_ = 0;
        co_return write_pending();
    }

    bool writing() const { return pending_offset_ < pending_input_.size(); }

    // Writes as much of the pending input as the server's window takes. No later command is
    // taken until all of it has gone out, so input keeps its order; but a server that stops
    // reading must not hold the session, so the loop goes on watching everything else.
    Verdict write_pending() {
        while (writing()) {
            const std::uint32_t window = pump_.channel.window();
            const std::size_t allowed = pacer_.allowance(window, Clock::now());
            if (allowed == 0 && window > 0) {
                return std::nullopt;
            }
            const std::size_t remaining = pending_input_.size() - pending_offset_;
            const long written =
                pump_.channel.write_some(pending_input_.data() + pending_offset_,
                                         window > 0 ? std::min(remaining, allowed) : remaining);
            if (written < 0) {
                return fail(SessionError::ssh("channel write failed"));
            }
            if (written == 0) {
                return std::nullopt;
            }
            pacer_.sent(static_cast<std::size_t>(written));
            pending_offset_ += static_cast<std::size_t>(written);
        }
        pending_input_.clear();
        pending_offset_ = 0;
        return std::nullopt;
    }

    // The next command if one is there now: the one an armed receive brought, else one from the
    // queue. Nothing while input is still going out, so that input keeps its order.
    std::optional<runtime::Receiver<SessionCommand>::Outcome> next_command() {
        if (auto received = wakeups_->take_received()) {
            return received;
        }
        if (wakeups_->receiving()) {
            // The queue hands its next item to that receive.
            return std::nullopt;
        }
        auto next = pump_.commands.try_receive();
        if (!next && next.error() == runtime::ReceiveError::empty) {
            return std::nullopt;
        }
        return next;
    }

    // Waits for whichever comes first: a command (unless input is still going out), the socket,
    // the next deadline, the close.
    //
    // Within the batching window after a flush, bytes may wait for the flush timer unless a full
    // buffer's worth collects first: the socket is then asked to report only once that much has
    // arrived, so a flood wakes the pump once per buffer instead of once per arriving segment.
    // Not while input goes out, where the server's window adjustments must be seen at once.
    asio::awaitable<Verdict> park() {
        const auto now = Clock::now();
        Clock::time_point deadline = next_keepalive_;
        if (!pump_.channel.output().empty()) {
            deadline = std::min(deadline, flush_deadline_);
        }
        if (pending_size_) {
            deadline = std::min(deadline, resize_deadline_);
        }
        if (const auto release = pacer_.release_at(); release && writing()) {
            deadline = std::min(deadline, *release);
        }
        int low_water = 1;
        if (!writing() && now < flush_deadline_) {
            const std::size_t buffered = pump_.channel.output().size();
            low_water =
                static_cast<int>(output_buffer_room - std::min(buffered, output_buffer_room));
            deadline = std::min(deadline, flush_deadline_);
        }
        if (!wakeups_->arm_socket(pump_.connection, low_water)) {
            co_return fail(SessionError::ssh("socket wait failed"));
        }
        if (!writing()) {
            wakeups_->arm_commands(pump_.commands);
        }
        wakeups_->arm_close(pump_.close);
        co_await wakeups_->park(deadline);
        if (low_water > 1 && !pump_.connection.relax_socket()) {
            co_return fail(SessionError::ssh("socket option failed"));
        }
        co_return std::nullopt;
    }

    asio::awaitable<Outcome> end_with(std::string_view reason) {
        pump_.prompts.cancel_pending_prompts();
        co_await send_state(pump_.events, SessionState::disconnected, std::string(reason));
        co_return success();
    }

    asio::awaitable<Outcome> end_remote() {
        if (!pump_.channel.output().empty()) {
            // Awaited on its own: g++ 12 miscompiles an await inside a && condition.
            const bool flushed = co_await flush();
            if (!flushed) {
                co_return fail(SessionError(SessionErrorKind::CommandClosed));
            }
        }
        co_await send_state(pump_.events, SessionState::disconnected,
                            std::string(reason_remote_closed));
        co_return success();
    }

    TerminalPump& pump_;
    std::shared_ptr<PumpWakeups> wakeups_;
    bool network_ok_ = true;
    std::uint64_t bytes_seen_ = 0;
    Clock::time_point last_received_;
    Clock::time_point flush_deadline_;
    Clock::time_point next_keepalive_;
    std::optional<ResizeCommand> pending_size_;
    Clock::time_point resize_deadline_;
    // Input taken from the queue that the server's window has not yet let out in full.
    std::vector<std::uint8_t> pending_input_;
    std::size_t pending_offset_ = 0;
    InputPacer pacer_;
};

}  // namespace

asio::awaitable<Result<void, runtime::SignalError>> watch_close(
    const runtime::CloseReceiver& close) {
    auto waited = co_await close.wait();
    if (waited || waited.error() != runtime::SignalError::abandoned) {
        co_return waited;
    }
    co_await sleep_until(Clock::time_point::max());
    co_return fail(runtime::SignalError::cancelled);
}

asio::awaitable<void> send_state(EventSender& events, SessionState state,
                                 std::optional<std::string> reason) {
    SessionEvent event{SessionEvent::State{state, std::move(reason)}};
    auto sent = co_await events.send(std::move(event));
    (void)sent;
}

asio::awaitable<Result<void, SessionError>> run_terminal(TerminalPump pump) {
    PumpLoop loop(pump, co_await asio::this_coro::executor);
    co_return co_await loop.run();
}

}  // namespace talvik::session

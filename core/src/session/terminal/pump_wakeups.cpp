#include "session/terminal/pump_wakeups.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>
#include <utility>

namespace talvik::session {

std::shared_ptr<PumpWakeups> PumpWakeups::make(asio::any_io_executor strand) {
    return std::shared_ptr<PumpWakeups>(new PumpWakeups(std::move(strand)));
}

PumpWakeups::PumpWakeups(asio::any_io_executor strand)
    : strand_(std::move(strand)), alarm_(strand_) {}

void PumpWakeups::ring() {
    rung_ = true;
    if (parked_) {
        // Completions run on the strand, so the pump resumes right here.
        asio::dispatch(strand_, std::exchange(parked_, nullptr));
    }
}

void PumpWakeups::arm_alarm(std::chrono::steady_clock::time_point deadline) {
    if (disarmed_ || (alarm_armed_ && alarm_at_ <= deadline)) {
        return;
    }
    // Moving a waiting alarm cancels its wait; that completion only clears nothing.
    alarm_at_ = deadline;
    alarm_armed_ = true;
    alarm_.expires_at(deadline);
    auto self = shared_from_this();
    alarm_.async_wait(asio::bind_executor(strand_, [self, deadline](std::error_code error) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (self->alarm_at_ == deadline) {
            self->alarm_armed_ = false;
        }
        self->ring();
    }));
}

bool PumpWakeups::arm_socket(SshConnection& connection, int low_water) {
    if (disarmed_) {
        return true;
    }
    // Armed anew at every park, also under a wait that goes on: what it waits for may change.
    if (!connection.arm_socket(connection.output_pending(), low_water)) {
        return false;
    }
    if (!socket_waiting_) {
        socket_waiting_ = true;
        auto self = shared_from_this();
        connection.async_wait_armed(asio::bind_executor(strand_, [self](std::error_code) {
            self->socket_waiting_ = false;
            self->ring();
        }));
    }
    return true;
}

void PumpWakeups::arm_commands(runtime::Receiver<SessionCommand>& commands) {
    if (disarmed_ || receiving_ || received_) {
        return;
    }
    receiving_ = true;
    auto self = shared_from_this();
    commands.async_receive(asio::bind_cancellation_slot(
        stop_receive_.slot(), asio::bind_executor(strand_, [self](Received received) {
            self->receiving_ = false;
            self->received_.emplace(std::move(received));
            self->ring();
        })));
}

void PumpWakeups::arm_close(const runtime::CloseReceiver& close) {
    if (disarmed_ || watching_close_ || close_done_) {
        return;
    }
    watching_close_ = true;
    auto self = shared_from_this();
    close.async_wait(asio::bind_cancellation_slot(
        stop_close_.slot(), asio::bind_executor(strand_, [self](runtime::CloseReceiver::Outcome) {
            // Raised, or abandoned (then it can never be raised): either way it is not armed
            // again; the pump reads the flag itself.
            self->watching_close_ = false;
            self->close_done_ = true;
            self->ring();
        })));
}

std::optional<PumpWakeups::Received> PumpWakeups::take_received() {
    return std::exchange(received_, std::nullopt);
}

asio::awaitable<void> PumpWakeups::park(std::chrono::steady_clock::time_point deadline) {
    // A source that completed while the pump was busy has rung already.
    if (std::exchange(rung_, false)) {
        co_return;
    }
    arm_alarm(deadline);
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) { parked_ = std::move(handler); }, asio::use_awaitable);
    rung_ = false;
}

void PumpWakeups::disarm(SshConnection& connection) {
    if (disarmed_) {
        return;
    }
    disarmed_ = true;
    if (socket_waiting_) {
        connection.cancel_socket_waits();
    }
    if (receiving_) {
        stop_receive_.emit(asio::cancellation_type::terminal);
    }
    if (watching_close_) {
        stop_close_.emit(asio::cancellation_type::terminal);
    }
    if (alarm_armed_) {
        alarm_.cancel();
    }
}

}  // namespace talvik::session

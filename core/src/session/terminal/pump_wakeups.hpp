#pragma once

// What wakes a parked terminal pump. Each source (the socket, the command queue, the close
// signal, and one alarm timer for the pump's deadlines) has one wait of its own that is armed
// when the pump parks and stays armed across passes until it completes; a completion resumes the
// parked pump directly, on the same thread and within the same turn of the strand. So a pass that
// parks costs one wait for the socket and no hand-over of the pump from thread to thread, and a
// flood of output costs no set-up and tear-down of waits per pass.
//
// The alarm is never moved later while it waits: it may ring early, and the pump then finds
// nothing due and parks again. It is moved earlier only when a deadline comes before it.
//
// Everything runs on the session's strand: the pump itself and every completion. Completions
// write only into this object, which each of them keeps alive, so a completion that runs after
// the pump has ended finds it still there.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "runtime/close_signal.hpp"
#include "runtime/queue.hpp"
#include "session/connection/ssh_connection.hpp"
#include "session/session_records.hpp"

namespace talvik::session {

class PumpWakeups : public std::enable_shared_from_this<PumpWakeups> {
  public:
    using Received = Result<SessionCommand, runtime::ReceiveError>;

    // `strand` is the pump's own executor.
    static std::shared_ptr<PumpWakeups> make(asio::any_io_executor strand);

    PumpWakeups(const PumpWakeups&) = delete;
    PumpWakeups& operator=(const PumpWakeups&) = delete;

    // Arms the socket's wait: reading (once `low_water` bytes are there) always, writing while
    // libssh holds output. False when the socket cannot be armed.
    bool arm_socket(SshConnection& connection, int low_water);
    // Arms one receive from the command queue, unless one is armed or its result still waits.
    void arm_commands(runtime::Receiver<SessionCommand>& commands);
    // Arms the wait for the close signal once.
    void arm_close(const runtime::CloseReceiver& close);

    // True while a receive is armed: the queue then hands its next item to that receive.
    bool receiving() const { return receiving_; }
    // The result of the armed receive once it has completed; taking it lets the next be armed.
    std::optional<Received> take_received();

    // Waits until a source wakes the pump or `deadline` passes (or the alarm rings earlier).
    asio::awaitable<void> park(std::chrono::steady_clock::time_point deadline);

    // Ends every armed wait; their completions still run, into this object.
    void disarm(SshConnection& connection);

  private:
    explicit PumpWakeups(asio::any_io_executor strand);
    void ring();
    void arm_alarm(std::chrono::steady_clock::time_point deadline);

    asio::any_io_executor strand_;
    asio::steady_timer alarm_;
    bool alarm_armed_ = false;
    std::chrono::steady_clock::time_point alarm_at_;
    // The parked pump's resumption, while it is parked.
    std::move_only_function<void()> parked_;
    bool socket_waiting_ = false;
    bool receiving_ = false;
    bool watching_close_ = false;
    bool close_done_ = false;
    bool disarmed_ = false;
    // Set by a completion, cleared by the park that it ends (or would have ended).
    bool rung_ = false;
    std::optional<Received> received_;
    asio::cancellation_signal stop_receive_;
    asio::cancellation_signal stop_close_;
};

// Disarms the wakeups when the pump's loop is left, whichever way.
class DisarmOnExit {
  public:
    DisarmOnExit(PumpWakeups& wakeups, SshConnection& connection)
        : wakeups_(wakeups), connection_(connection) {}
    DisarmOnExit(const DisarmOnExit&) = delete;
    DisarmOnExit& operator=(const DisarmOnExit&) = delete;
    ~DisarmOnExit() { wakeups_.disarm(connection_); }

  private:
    PumpWakeups& wakeups_;
    SshConnection& connection_;
};

}  // namespace talvik::session

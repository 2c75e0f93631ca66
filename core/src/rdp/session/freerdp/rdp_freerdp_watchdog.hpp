#pragma once

// FreeRDP's connect call blocks in reads without any time limit during the negotiation, the TLS
// handshake and network-level authentication, and its abort event does not wake those reads.
// The watchdog, a thread of its own while the call runs, enforces the time limit of the current
// window and the session's shutdown flag: it sets the library's abort event (the one thing of
// the library that another thread may touch while it connects), then shuts down the session's
// own socket, which ends the blocked read at once. It holds a descriptor of its own of that
// socket, so the number it shuts down cannot have been reused. A window is paused while a prompt
// waits for the user.

#include <winpr/wtypes.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "runtime/close_signal.hpp"
#include "runtime/queue.hpp"

namespace talvik::rdp {

class ConnectWatchdog {
  public:
    // `abort_event` and `socket` stay valid until the watchdog is gone.
    ConnectWatchdog(HANDLE abort_event, int socket, runtime::CloseReceiver shutdown);
    ConnectWatchdog(const ConnectWatchdog&) = delete;
    ConnectWatchdog& operator=(const ConnectWatchdog&) = delete;
    // Stops watching and joins the thread.
    ~ConnectWatchdog();

    // Starts a new window that ends `limit` from now.
    void arm(std::chrono::steady_clock::duration limit);
    // No time limit until the next arm(); the shutdown flag is still watched.
    void pause();

    // Whether the watchdog aborted the connection, and why.
    bool timed_out() const { return timed_out_.load(); }
    bool shut_down() const { return shut_down_.load(); }

  private:
    struct Control {
        enum class Kind { arm, pause, stop } kind = Kind::stop;
        std::chrono::steady_clock::time_point deadline{};
    };

    void send(Control control);
    void abort_connection();

    HANDLE abort_event_;
    int socket_;
    runtime::CloseReceiver shutdown_;
    asio::io_context io_;
    std::optional<runtime::Sender<Control>> control_;
    std::atomic<bool> timed_out_{false};
    std::atomic<bool> shut_down_{false};
    std::thread thread_;
};

}  // namespace talvik::rdp

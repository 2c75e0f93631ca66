#pragma once

// How much of a large input (a paste) may go out at once. The server's window alone would let the
// whole of it (2 MiB with OpenSSH) go out in one burst, and OpenSSH's sshd then holds it all in one
// buffer that it grows and moves a packet at a time on its way into the pseudo-terminal: a 16 MiB
// paste measured 42 MiB/s that way, 94 MiB/s with no more than 512 KiB ahead of the server's
// window adjustments (OpenSSH's own client paced by its 16 KiB reads: 52 MiB/s).
//
// The limit holds only while the server gives window back as it goes. A server that adjusts only
// once half or all of its window is used would never do so while we hold back, so when the window
// has not grown for `input_pacing_patience` the rest of it goes out, until it grows again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace talvik::session {

inline constexpr std::size_t input_in_flight_limit = 512 * 1024;
inline constexpr std::chrono::milliseconds input_pacing_patience{5};

class InputPacer {
  public:
    using Clock = std::chrono::steady_clock;

    // The bytes that may be written now, with `window` the server's window at this moment.
    std::size_t allowance(std::uint32_t window, Clock::time_point now);
    // After `bytes` of the allowance were written.
    void sent(std::size_t bytes);
    // While held back: when the hold ends whatever the server does.
    std::optional<Clock::time_point> release_at() const;

  private:
    std::uint32_t largest_window_ = 0;
    std::uint32_t last_window_ = 0;
    std::optional<Clock::time_point> held_since_;
    bool released_ = false;
};

}  // namespace talvik::session

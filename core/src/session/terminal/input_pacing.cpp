#include "session/terminal/input_pacing.hpp"

#include <algorithm>

namespace talvik::session {

std::size_t InputPacer::allowance(std::uint32_t window, Clock::time_point now) {
    if (window > last_window_) {
        // The server gave window back: it adjusts as it goes, so the limit holds again.
        held_since_.reset();
        released_ = false;
    }
    last_window_ = window;
    largest_window_ = std::max(largest_window_, window);
    if (window == 0) {
        // Nothing can go out before the server adjusts, and that is what is waited for.
        held_since_.reset();
        return 0;
    }
    if (released_) {
        return window;
    }
    const std::size_t ahead = largest_window_ - window;
    if (ahead < input_in_flight_limit) {
        held_since_.reset();
        return std::min<std::size_t>(window, input_in_flight_limit - ahead);
    }
    if (!held_since_) {
        held_since_ = now;
    }
    if (now - *held_since_ >= input_pacing_patience) {
        held_since_.reset();
        released_ = true;
        return window;
    }
    return 0;
}

void InputPacer::sent(std::size_t bytes) {
    last_window_ -= static_cast<std::uint32_t>(std::min<std::size_t>(bytes, last_window_));
}

std::optional<InputPacer::Clock::time_point> InputPacer::release_at() const {
    if (!held_since_) {
        return std::nullopt;
    }
    return *held_since_ + input_pacing_patience;
}

}  // namespace talvik::session

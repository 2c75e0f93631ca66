/*
 * Turns the wall clock into one nanosecond count, giving 0 when the read fails or the seconds are
 * negative.
 */
#include <time.h>

#include "rdp/session/config/rdp_config.hpp"

namespace talvik::rdp {

std::uint64_t unix_time_nanos() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace talvik::rdp

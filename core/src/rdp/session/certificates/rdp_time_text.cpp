/*
 * Formats Unix time as RFC 3339 text in UTC, with a fraction only when it is not zero and the
 * offset written as +00:00.
 */
#include <time.h>

#include <cstdio>

#include "rdp/session/certificates/rdp_known_certs.hpp"

namespace talvik::rdp {
namespace {

// The fewest of 3, 6 or 9 digits that show the fraction exactly, or nothing when it is zero.
std::string fraction_text(std::uint32_t nanoseconds) {
    if (nanoseconds == 0) return {};
    char digits[16];
    // 250'000'000 gives ".250", 1'500'000 gives ".001500" and 1'500 gives ".000001500".
    if (nanoseconds % 1'000'000 == 0) {
        std::snprintf(digits, sizeof digits, ".%03u", nanoseconds / 1'000'000);
    } else if (nanoseconds % 1'000 == 0) {
        std::snprintf(digits, sizeof digits, ".%06u", nanoseconds / 1'000);
    } else {
        std::snprintf(digits, sizeof digits, ".%09u", nanoseconds);
    }
    return digits;
}

}  // namespace

std::string rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
    const time_t seconds = static_cast<time_t>(unix_seconds);
    tm parts{};
    // gmtime_r fails when the year does not fit tm_year; the reset keeps partly written fields out
    // of the text.
    if (::gmtime_r(&seconds, &parts) == nullptr) parts = tm{};
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0. Widening the year before the addition avoids int
    // overflow.
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d",
                  static_cast<long long>(parts.tm_year) + 1900, parts.tm_mon + 1, parts.tm_mday,
                  parts.tm_hour, parts.tm_min, parts.tm_sec);
    return std::string(text) + fraction_text(nanoseconds % 1'000'000'000u) + "+00:00";
}

std::string rfc3339_utc_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return rfc3339_utc(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
}

}  // namespace talvik::rdp

/*
 * Builds each kind of known_hosts error and turns it into English text. Every factory starts from
 * a default error and sets only the fields its kind uses. The others keep their defaults, so two
 * errors made from the same arguments compare equal under the defaulted operator==, which looks at
 * all fields.
 */
#include <string>

#include "known_hosts/known_hosts.hpp"

namespace talvik::known_hosts {

KnownHostsError KnownHostsError::from_io(std::error_code code, std::string detail) {
    KnownHostsError error;
    error.kind = KnownHostsErrorKind::Io;
    error.io = code;
    error.detail = std::move(detail);
    return error;
}

KnownHostsError KnownHostsError::invalid_line(std::uint64_t line_number, std::string message) {
    KnownHostsError error;
    error.kind = KnownHostsErrorKind::InvalidLine;
    error.line_number = line_number;
    error.message = std::move(message);
    return error;
}

KnownHostsError KnownHostsError::unknown_marker(std::uint64_t line_number) {
    KnownHostsError error;
    error.kind = KnownHostsErrorKind::UnknownMarker;
    error.line_number = line_number;
    return error;
}

KnownHostsError KnownHostsError::lock_unavailable() {
    KnownHostsError error;
    error.kind = KnownHostsErrorKind::LockUnavailable;
    return error;
}

KnownHostsError KnownHostsError::conflict(std::uint64_t line_number) {
    KnownHostsError error;
    error.kind = KnownHostsErrorKind::Conflict;
    error.line_number = line_number;
    return error;
}

std::string KnownHostsError::text() const {
    switch (kind) {
        case KnownHostsErrorKind::Io:
            // The parentheses are needed, since + binds tighter than ?: does.
            return "I/O error: " + (detail.empty() ? io.message() : detail);
        case KnownHostsErrorKind::InvalidLine:
            return "invalid known_hosts line " + std::to_string(line_number) + ": " + message;
        case KnownHostsErrorKind::UnknownMarker:
            return "unknown marker at line " + std::to_string(line_number);
        case KnownHostsErrorKind::LockUnavailable:
            return "known_hosts write lock is unavailable";
        case KnownHostsErrorKind::Conflict:
            return "conflicting known_hosts entry at line " + std::to_string(line_number);
    }
    // Reached only if kind holds a value that is none of the enumerators.
    return {};
}

}  // namespace talvik::known_hosts

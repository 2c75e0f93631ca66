#pragma once

// The user's OpenSSH known_hosts file: reading it, looking a server key up in it, fingerprints,
// and appending a newly trusted key without corrupting the file when several sessions or
// processes write at once. Existing lines are never changed or removed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace talvik::known_hosts {

struct KnownHostEntry {
    std::vector<std::string> host_names;  // as in the file, split at every comma
    std::string algorithm;
    std::string key;                    // the base64 text exactly as in the file
    std::optional<std::string> marker;  // "@cert-authority" or "@revoked"
    std::uint64_t line_number = 0;

    friend bool operator==(const KnownHostEntry&, const KnownHostEntry&) = default;
};

// A server's key in the file's terms: algorithm name and padded standard base64 of the key blob
// in SSH wire encoding. Keys are compared as these two texts.
struct ServerKey {
    std::string algorithm;
    std::string key;

    friend bool operator==(const ServerKey&, const ServerKey&) = default;
};

struct Known {
    friend bool operator==(const Known&, const Known&) = default;
};
struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
};
struct Changed {
    std::uint64_t line_number = 0;
    std::string old_algorithm;
    std::string old_key;
    std::string new_algorithm;
    std::string new_key;
    friend bool operator==(const Changed&, const Changed&) = default;
};
struct Revoked {
    std::uint64_t line_number = 0;
    friend bool operator==(const Revoked&, const Revoked&) = default;
};
using KnownHostStatus = std::variant<Known, Unknown, Changed, Revoked>;

enum class KnownHostsErrorKind {
    Io,
    InvalidLine,
    UnknownMarker,
    LockUnavailable,
    // Ours: under the write lock the file turned out to hold another key of the same algorithm,
    // or a revocation, for the host, so the key is not appended.
    Conflict,
};

struct KnownHostsError {
    KnownHostsErrorKind kind = KnownHostsErrorKind::Io;
    std::error_code io;             // Io
    std::string detail;             // Io: replaces the system's text when not empty
    std::uint64_t line_number = 0;  // InvalidLine, UnknownMarker, Conflict
    std::string message;            // InvalidLine

    static KnownHostsError from_io(std::error_code code, std::string detail = {});
    static KnownHostsError invalid_line(std::uint64_t line_number, std::string message);
    static KnownHostsError unknown_marker(std::uint64_t line_number);
    static KnownHostsError lock_unavailable();
    static KnownHostsError conflict(std::uint64_t line_number);

    // The English text, for example "unknown marker at line 3".
    std::string text() const;

    friend bool operator==(const KnownHostsError&, const KnownHostsError&) = default;
};

// The largest known_hosts read. Real files, even shared ones of large sites, stay far below it;
// anything bigger is refused as an I/O error rather than read whole into memory.
inline constexpr std::size_t max_known_hosts_bytes = std::size_t{64} << 20;

// How long a reader waits before it reads a file again whose last line looked half-written.
inline constexpr std::chrono::milliseconds half_written_line_pause{100};

inline constexpr std::string_view invalid_fields_message = "expected hosts, algorithm and key";
inline constexpr std::string_view invalid_base64_message = "invalid base64 key";

// <home>/.ssh/known_hosts.
std::filesystem::path known_hosts_path();

// Every entry in file order, or the error of the first bad line.
Result<std::vector<KnownHostEntry>, KnownHostsError> parse_known_hosts(std::string_view text);

// The entries of the file at `path` (behind any links); a missing file has none. Only a regular
// file of at most max_known_hosts_bytes of UTF-8 is read. OpenSSH's tools append to the file
// without taking our lock, so a reader may meet a last line that is still being written: a file
// whose last line lacks its line feed and does not parse is read again once, after
// half_written_line_pause, before it counts as invalid. Blocks the calling thread.
Result<std::vector<KnownHostEntry>, KnownHostsError> read_known_hosts(
    const std::filesystem::path& path);

// "srv1" for port 22, "[srv1]:2222" otherwise; the host name is used as given.
std::string host_field(std::string_view host, std::uint16_t port);

KnownHostStatus lookup_known_host(std::span<const KnownHostEntry> entries, std::string_view host,
                                  std::uint16_t port, const ServerKey& server_key);

// Describes a key blob (SSH wire encoding) in the file's terms.
ServerKey make_server_key(std::string algorithm, std::span<const std::uint8_t> blob);

// "SHA256:" and the unpadded base64 of the blob's SHA-256 digest, 50 characters; nothing when
// the key text is not valid base64.
std::optional<std::string> key_fingerprint(const ServerKey& key);
std::optional<std::string> key_fingerprint(const KnownHostEntry& entry);

// Appends "<host_field> <algorithm> <key>" unless the file, re-read under known_hosts.lock,
// already trusts the key. The line goes on with one O_APPEND write, as OpenSSH adds hosts, so a
// line another program appends at the same moment is never lost; a link is written through, and
// the lock file sits beside the file the link names. Blocks the calling thread for the file work
// and the lock wait (a bounded one: LockUnavailable when it runs out).
Result<void, KnownHostsError> add_known_host(const std::filesystem::path& path,
                                             std::string_view host, std::uint16_t port,
                                             const ServerKey& server_key);

}  // namespace talvik::known_hosts

#pragma once

// First-use pinning of RDP server certificates: per host and port, the fingerprint of the leaf
// certificate the user accepted, in the user's pin file rdp_known_certs.json. A pin is never
// replaced: a changed certificate stays refused until the user edits the file by hand.
//
// Every read and every read-modify-write happens under an exclusive lock on
// rdp_known_certs.lock beside the file, so the sessions of this and of other processes never
// lose each other's pins. The calls block the calling thread, the lock wait a bounded time.
//
// A pin file reached through a symbolic link is read, locked, backed up and replaced where the
// link finally points; the lock file sits beside that file. Only a regular file of at most
// max_known_certs_file_bytes is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/result.hpp"

namespace talvik::rdp {

// Far above any real pin file (an entry takes some 200 bytes), yet small enough that the parsed
// file never threatens the process.
inline constexpr std::size_t max_known_certs_file_bytes = std::size_t{4} << 20;

struct KnownCertEntry {
    std::string host;  // normalised when written by us; compared as it stands
    std::uint16_t port = 0;
    std::string fingerprint_sha256;
    std::string first_seen;  // RFC 3339, UTC, "+00:00"
    std::string last_seen;   // the same text as first_seen when written
    friend bool operator==(const KnownCertEntry&, const KnownCertEntry&) = default;
};

struct KnownCertFile {
    std::uint32_t schema_version = 1;     // written back as read
    std::vector<KnownCertEntry> entries;  // in the order the pins were first recorded
    friend bool operator==(const KnownCertFile&, const KnownCertFile&) = default;
};

struct KnownCertError {
    enum class Kind {
        Io,           // a file-system failure; also "missing parent" for a path without folder
        Json,         // serialising the new content failed
        Corrupt,      // the file did not parse and was moved to backup_path
        Lock,         // taking the lock failed
        PinMismatch,  // another pin exists for host and port; nothing was recorded
    };
    Kind kind = Kind::Io;
    std::error_code io;  // Io, Lock
    // Io: "missing parent"; Json: the writer's text; Corrupt: the reader's text.
    std::string detail;
    std::filesystem::path backup_path;  // Corrupt

    friend bool operator==(const KnownCertError&, const KnownCertError&) = default;
};

enum class CertPinStatus { NotPinned, Matches, Changed };

struct KnownCertLookup {
    std::string presented_fingerprint;
    std::optional<std::string> pinned_fingerprint;  // Changed only
    CertPinStatus status = CertPinStatus::NotPinned;
    friend bool operator==(const KnownCertLookup&, const KnownCertLookup&) = default;
};

// What a session checks against: the pin file, the profile's host without enclosing brackets,
// and its port.
struct KnownCertStore {
    std::filesystem::path path;
    std::string host;
    std::uint16_t port = 0;
};

// <home>/.config/talvik/rdp_known_certs.json.
std::filesystem::path known_certs_path();

// Every leading "[" and trailing "]" removed, then ASCII letters lower-cased: "[FE80::1]" is
// "fe80::1", "Server.Example.COM" is "server.example.com".
std::string normalise_pin_host(std::string_view host);

// Fingerprint of the leaf, then lookup_known_cert.
Result<KnownCertLookup, KnownCertError> check_known_cert(const KnownCertStore& store,
                                                         std::span<const std::uint8_t> leaf_der);
// Under the lock: the first entry for the normalised host and the port decides. Never writes the
// pin file; a pin file that does not parse is moved aside (Corrupt).
Result<KnownCertLookup, KnownCertError> lookup_known_cert(const std::filesystem::path& path,
                                                          std::string_view host, std::uint16_t port,
                                                          std::string_view fingerprint);

// Under the lock: the fingerprint pinned for the normalised host and the port, or none.
Result<std::optional<std::string>, KnownCertError> pinned_fingerprint(
    const std::filesystem::path& path, std::string_view host, std::uint16_t port);

Result<void, KnownCertError> trust_known_cert(const KnownCertStore& store,
                                              std::string_view fingerprint);
// Under one holding of the lock: load, then nothing when the same pin exists, PinMismatch when
// another does, otherwise append an entry seen now and replace the file.
Result<void, KnownCertError> save_known_certs(const std::filesystem::path& path,
                                              std::string_view host, std::uint16_t port,
                                              std::string_view fingerprint);
// The same with the time text of the new entry given.
Result<void, KnownCertError> save_known_certs(const std::filesystem::path& path,
                                              std::string_view host, std::uint16_t port,
                                              std::string_view fingerprint,
                                              std::string_view seen_at);

// Creates the folder and takes the exclusive lock, waiting as long as another holder keeps it.
Result<files::FileLock, KnownCertError> lock_known_certs(const std::filesystem::path& path);
// Only with the lock held. No file gives an empty file of schema version 1; any other failure
// to read it is Io, so that a file that is there but cannot be read is never taken for "no pins".
Result<KnownCertFile, KnownCertError> load_known_certs(const std::filesystem::path& path);

// Why the reader refused a text: a short English reason, and whether memory ran out (which says
// nothing about the text, so the file must not be taken for corrupt).
struct KnownCertParseError {
    std::string message;
    bool out_of_memory = false;
};

// The strict reader of the file's text: one object (or an array of its members in order),
// nothing but white space after it, at most 127 levels of nesting anywhere, every member
// required, a member given twice refused, other members skipped, integers within their width.
Result<KnownCertFile, KnownCertParseError> parse_known_cert_file(std::string_view text);
// The pretty form: two spaces per level, no line break at the end. Fails only when a text is
// not valid UTF-8 (or memory runs out).
Result<std::string, std::string> serialise_known_cert_file(const KnownCertFile& file);

// A UTC time as RFC 3339: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits only when not
// zero (the fewest that show it exactly), then "+00:00".
std::string rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanoseconds);
std::string rfc3339_utc_now();

}  // namespace talvik::rdp

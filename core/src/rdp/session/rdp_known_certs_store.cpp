/*
 * Keeps one pinned certificate fingerprint per host and port in a JSON file and compares a
 * server's certificate with it. Lookups and saves take the same path: normalise the host, take the
 * file lock, load the whole file, then search its entries. The lock object lives until the
 * function returns, so the load, check and write of a save are one step to others using that lock.
 * An existing pin is not replaced here: a different fingerprint is Changed to a lookup and
 * PinMismatch to a save.
 */
#include <cerrno>
#include <utility>

#include "model/paths.hpp"
#include "rdp/session/rdp_fingerprint.hpp"
#include "rdp/session/rdp_known_certs.hpp"

namespace talvik::rdp {
namespace {

KnownCertError io_error(std::error_code code, std::string detail = {}) {
    return KnownCertError{KnownCertError::Kind::Io, code, std::move(detail), {}};
}

std::filesystem::path lock_path(const std::filesystem::path& path) {
    // The lock sits on a file of its own, so moving a damaged data file aside does not take the
    // lock with it.
    return files::with_extension(path, "lock");
}

// The first entry for host and port decides; entries are compared exactly as they stand.
const KnownCertEntry* find_pin(const KnownCertFile& file, std::string_view host,
                               std::uint16_t port) {
    // The host must come in normalised. The pointer leads into file.entries, so it is good only
    // until the file goes or its entries change.
    for (const KnownCertEntry& entry : file.entries) {
        if (entry.host == host && entry.port == port) return &entry;
    }
    return nullptr;
}

}  // namespace

std::filesystem::path known_certs_path() {
    return model::home_dir() / ".config" / "talvik" / "rdp_known_certs.json";
}

// Makes spellings of one host share a pin: "[FE80::1]" and "fe80::1" both give "fe80::1". Address
// forms are not unified, so "::1" and "0:0:0:0:0:0:0:1" stay separate hosts.
std::string normalise_pin_host(std::string_view host) {
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    std::string normalised(host);
    for (char& c : normalised) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return normalised;
}

Result<files::FileLock, KnownCertError> lock_known_certs(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    // A bare file name such as "certs.json" has an empty parent and is refused before anything is
    // created.
    if (folder.empty()) {
        return fail(io_error(std::make_error_code(std::errc::invalid_argument), "missing parent"));
    }
    // The lock file lies in this folder, so on a first run the folder has to exist before the lock
    // can be taken.
    if (auto created = files::create_folders(folder); !created) {
        return fail(io_error(created.error()));
    }
    auto lock = files::FileLock::acquire(lock_path(path));
    if (!lock) {
        // Opening the lock file and locking it are one call here; of the two, only flock runs
        // out of locks.
        if (lock.error().value() == ENOLCK) {
            return fail(KnownCertError{KnownCertError::Kind::Lock, lock.error(), {}, {}});
        }
        return fail(io_error(lock.error()));
    }
    return std::move(*lock);
}

// Takes no lock itself; the functions below hold it across this call, since a damaged file is also
// renamed here.
Result<KnownCertFile, KnownCertError> load_known_certs(const std::filesystem::path& path) {
    auto bytes = files::read_file_if_exists(path);
    if (!bytes) return fail(io_error(bytes.error()));
    // No file yet means no pins, which is a success; the first save creates it.
    if (!*bytes) return KnownCertFile{};
    auto parsed = parse_known_cert_file(**bytes);
    if (parsed) return std::move(*parsed);
    // The damaged file is kept under a backup name and the call fails with Corrupt. The next load
    // finds no file and starts without pins.
    auto moved =
        files::move_aside(path, files::corrupt_backup_path(path, files::unix_time_millis()));
    // If the move fails, the caller gets Io instead of Corrupt, and the file stays where it was.
    if (!moved) return fail(io_error(moved.error()));
    return fail(KnownCertError{
        KnownCertError::Kind::Corrupt, {}, std::move(parsed).error(), std::move(*moved)});
}

Result<KnownCertLookup, KnownCertError> lookup_known_cert(const std::filesystem::path& path,
                                                          std::string_view host, std::uint16_t port,
                                                          std::string_view fingerprint) {
    const std::string normalised = normalise_pin_host(host);
    auto lock = lock_known_certs(path);
    if (!lock) return fail(std::move(lock).error());
    auto file = load_known_certs(path);
    if (!file) return fail(std::move(file).error());

    // NotPinned stands unless an entry is found; pinned_fingerprint is filled only for Changed.
    KnownCertLookup lookup{std::string(fingerprint), std::nullopt, CertPinStatus::NotPinned};
    if (const KnownCertEntry* pin = find_pin(*file, normalised, port)) {
        // A plain text comparison: the same digest in another letter case would count as Changed.
        if (pin->fingerprint_sha256 == fingerprint) {
            lookup.status = CertPinStatus::Matches;
        } else {
            lookup.status = CertPinStatus::Changed;
            lookup.pinned_fingerprint = pin->fingerprint_sha256;
        }
    }
    return lookup;
}

Result<std::optional<std::string>, KnownCertError> pinned_fingerprint(
    const std::filesystem::path& path, std::string_view host, std::uint16_t port) {
    const std::string normalised = normalise_pin_host(host);
    auto lock = lock_known_certs(path);
    if (!lock) return fail(std::move(lock).error());
    auto file = load_known_certs(path);
    if (!file) return fail(std::move(file).error());
    if (const KnownCertEntry* pin = find_pin(*file, normalised, port)) {
        return std::optional<std::string>(pin->fingerprint_sha256);
    }
    // An empty optional is a success meaning no pin, distinct from a failed load.
    return std::optional<std::string>();
}

Result<KnownCertLookup, KnownCertError> check_known_cert(const KnownCertStore& store,
                                                         std::span<const std::uint8_t> leaf_der) {
    const std::optional<std::string> fingerprint = cert_fingerprint_sha256(leaf_der);
    // Without a fingerprint the check ends in an error, so the certificate cannot pass for one
    // that is merely not pinned.
    if (!fingerprint) {
        return fail(io_error(std::make_error_code(std::errc::not_enough_memory)));
    }
    return lookup_known_cert(store.path, store.host, store.port, *fingerprint);
}

Result<void, KnownCertError> trust_known_cert(const KnownCertStore& store,
                                              std::string_view fingerprint) {
    // Pins only a host and port that have no entry yet; for a changed certificate this returns
    // PinMismatch.
    return save_known_certs(store.path, store.host, store.port, fingerprint);
}

Result<void, KnownCertError> save_known_certs(const std::filesystem::path& path,
                                              std::string_view host, std::uint16_t port,
                                              std::string_view fingerprint) {
    return save_known_certs(path, host, port, fingerprint, rfc3339_utc_now());
}

Result<void, KnownCertError> save_known_certs(const std::filesystem::path& path,
                                              std::string_view host, std::uint16_t port,
                                              std::string_view fingerprint,
                                              std::string_view seen_at) {
    const std::string normalised = normalise_pin_host(host);
    // Locked before loading: otherwise two processes could load the same list, and the later write
    // would drop the pin the other had just added.
    auto lock = lock_known_certs(path);
    if (!lock) return fail(std::move(lock).error());
    auto file = load_known_certs(path);
    if (!file) return fail(std::move(file).error());

    if (const KnownCertEntry* pin = find_pin(*file, normalised, port)) {
        // Saving the same pin again succeeds without a write, so its stored times stay as they
        // were.
        if (pin->fingerprint_sha256 == fingerprint) return {};
        return fail(KnownCertError{KnownCertError::Kind::PinMismatch, {}, {}, {}});
    }
    // A new entry starts with both of its times equal to seen_at.
    file->entries.push_back(KnownCertEntry{normalised, port, std::string(fingerprint),
                                           std::string(seen_at), std::string(seen_at)});
    auto text = serialise_known_cert_file(*file);
    if (!text) {
        return fail(KnownCertError{KnownCertError::Kind::Json, {}, std::move(text).error(), {}});
    }
    if (auto written = files::write_file_atomically(path, *text); !written) {
        return fail(io_error(written.error()));
    }
    return {};
}

}  // namespace talvik::rdp

/*
 * Looks up and records certificate pins in the locked pin file. A lookup and a save take the same
 * path: normalise the host, let open_locked create the folder, resolve links, take the lock and
 * load the file, then search with find_pin. A save goes on to append the entry and replace the
 * file while the lock is still held. pinned_fingerprint reaches the same state by calling
 * lock_known_certs and then load_known_certs.
 */
#include <cerrno>
#include <new>
#include <utility>

#include "model/stores/paths.hpp"
#include "rdp/session/certificates/rdp_fingerprint.hpp"
#include "rdp/session/certificates/rdp_known_certs.hpp"

namespace talvik::rdp {
namespace {

KnownCertError io_error(std::error_code code, std::string detail = {}) {
    return KnownCertError{KnownCertError::Kind::Io, code, std::move(detail), {}};
}

KnownCertError out_of_memory() {
    return io_error(std::make_error_code(std::errc::not_enough_memory));
}

// Runs a store call: memory running out anywhere in it is the store's I/O error, never an
// exception that ends the session's thread.
template <class Call>
auto guard_memory(Call call) -> decltype(call()) {
    // The call must return a Result whose error is KnownCertError, since the failure below has to
    // convert to the same type. Leaving the try block destroys the call's locals, a held lock
    // among them.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory());
    }
}

// The first entry for host and port decides; entries are compared exactly as they stand.
const KnownCertEntry* find_pin(const KnownCertFile& file, std::string_view host,
                               std::uint16_t port) {
    // Callers pass a lower-cased host, so an entry edited by hand to "Server" is not found. Of two
    // entries for one host and port the later has no effect. The pointer leads into `file` and is
    // valid only while its entries stay unchanged.
    for (const KnownCertEntry& entry : file.entries) {
        if (entry.host == host && entry.port == port) return &entry;
    }
    return nullptr;
}

// Creates the pin file's folder and gives the file behind any symbolic links: the file that is
// locked, read and replaced, so that the lock of every link to it is the same.
Result<std::filesystem::path, KnownCertError> prepare(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    // A bare name such as "pins.json" is refused here, whereas store_file::write accepts one.
    if (folder.empty()) {
        return fail(io_error(std::make_error_code(std::errc::invalid_argument), "missing parent"));
    }
    // Even a plain lookup creates the folder, because the lock file needs a place before anything
    // can be read.
    if (auto created = files::create_folders(folder); !created) {
        return fail(io_error(created.error()));
    }
    auto resolved = files::resolve_links(path);
    if (!resolved) return fail(io_error(resolved.error()));
    return std::move(*resolved);
}

// Expects the path that prepare has resolved. The lock name derives from it, so an unresolved link
// in another folder would give a different lock and exclude nobody.
Result<files::FileLock, KnownCertError> lock_resolved(const std::filesystem::path& resolved) {
    auto lock = files::FileLock::acquire(files::with_extension(resolved, "lock"));
    if (!lock) {
        // Opening the lock file and locking it are one call here; of the two, only the lock runs
        // out of locks or of time.
        if (lock.error() == std::errc::no_lock_available ||
            lock.error() == files::FileError::lock_timeout) {
            return fail(KnownCertError{KnownCertError::Kind::Lock, lock.error(), {}, {}});
        }
        // Any other failure, such as a missing permission to open the lock file, counts as Io.
        return fail(io_error(lock.error()));
    }
    return std::move(*lock);
}

// Needs the lock held by the caller: otherwise another process could replace the file between the
// read and the move below, and its good file would be the one moved aside.
Result<KnownCertFile, KnownCertError> load_resolved(const std::filesystem::path& resolved) {
    auto bytes = files::read_file_if_exists(resolved, max_known_certs_file_bytes);
    if (!bytes) return fail(io_error(bytes.error()));
    // The default object has schema_version 1 and no entries, so the first save creates a version
    // 1 file.
    if (!*bytes) return KnownCertFile{};
    auto parsed = parse_known_cert_file(**bytes);
    if (parsed) return std::move(*parsed);
    // A file that could not be read for want of memory may be perfectly valid.
    if (parsed.error().out_of_memory) return fail(out_of_memory());
    // After the move the next call finds no file and starts with an empty list, so this one error
    // is where the caller learns of the backup path.
    auto moved = files::move_aside(resolved,
                                   files::corrupt_backup_path(resolved, files::unix_time_millis()));
    if (!moved) return fail(io_error(moved.error()));
    return fail(KnownCertError{
        KnownCertError::Kind::Corrupt, {}, std::move(parsed.error().message), std::move(*moved)});
}

// The pin file under its lock, as one step of a lookup or a save.
struct LockedPins {
    // The real file behind any links; save replaces this one and leaves the link alone.
    std::filesystem::path resolved;
    // Held for as long as the LockedPins object lives, which in save covers the write.
    files::FileLock lock;
    KnownCertFile file;
};

Result<LockedPins, KnownCertError> open_locked(const std::filesystem::path& path) {
    auto resolved = prepare(path);
    if (!resolved) return fail(std::move(resolved).error());
    // The lock comes before the load. In the other order a second process could add a pin in
    // between, and a save based on the older list would drop it.
    auto lock = lock_resolved(*resolved);
    if (!lock) return fail(std::move(lock).error());
    auto file = load_resolved(*resolved);
    if (!file) return fail(std::move(file).error());
    return LockedPins{std::move(*resolved), std::move(*lock), std::move(*file)};
}

Result<KnownCertLookup, KnownCertError> lookup(const std::filesystem::path& path,
                                               std::string_view host, std::uint16_t port,
                                               std::string_view fingerprint) {
    const std::string normalised = normalise_pin_host(host);
    auto pins = open_locked(path);
    if (!pins) return fail(std::move(pins).error());

    // Starts as NotPinned, which stands when no entry is found. With A pinned, presenting A gives
    // Matches, and presenting B gives Changed with A as the pinned fingerprint.
    KnownCertLookup found{std::string(fingerprint), std::nullopt, CertPinStatus::NotPinned};
    if (const KnownCertEntry* pin = find_pin(pins->file, normalised, port)) {
        // An exact text comparison, letter case included, as base64 tells upper from lower case.
        if (pin->fingerprint_sha256 == fingerprint) {
            found.status = CertPinStatus::Matches;
        } else {
            found.status = CertPinStatus::Changed;
            found.pinned_fingerprint = pin->fingerprint_sha256;
        }
    }
    return found;
}

Result<void, KnownCertError> save(const std::filesystem::path& path, std::string_view host,
                                  std::uint16_t port, std::string_view fingerprint,
                                  std::string_view seen_at) {
    // Normalising here as in lookup makes both meet at one entry: a pin saved for "[FE80::1]" is
    // found again for "fe80::1".
    const std::string normalised = normalise_pin_host(host);
    auto pins = open_locked(path);
    if (!pins) return fail(std::move(pins).error());

    if (const KnownCertEntry* pin = find_pin(pins->file, normalised, port)) {
        // Returns before anything is written, so trusting the same certificate again leaves
        // last_seen as it was.
        if (pin->fingerprint_sha256 == fingerprint) return {};
        return fail(KnownCertError{KnownCertError::Kind::PinMismatch, {}, {}, {}});
    }
    // Changes only the list in memory; when serialising fails, the file on disk has not been
    // touched. A host that is not valid UTF-8 gets this far and is then refused as Kind::Json.
    pins->file.entries.push_back(KnownCertEntry{normalised, port, std::string(fingerprint),
                                                std::string(seen_at), std::string(seen_at)});
    auto text = serialise_known_cert_file(pins->file);
    if (!text) {
        return fail(KnownCertError{KnownCertError::Kind::Json, {}, std::move(text).error(), {}});
    }
    if (auto written = files::write_file_atomically(pins->resolved, *text); !written) {
        return fail(io_error(written.error()));
    }
    return {};
}

}  // namespace

std::filesystem::path known_certs_path() {
    // With neither home variable set, home_dir gives ".", and the pin file lies under the current
    // folder.
    return model::home_dir() / ".config" / "talvik" / "rdp_known_certs.json";
}

// Brackets are removed from each end separately, without being paired: "[[a]" gives "a", and "[]"
// gives an empty text.
std::string normalise_pin_host(std::string_view host) {
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    std::string normalised(host);
    for (char& c : normalised) {
        // Plain arithmetic instead of tolower keeps the result independent of the locale and
        // leaves the bytes of non-ASCII characters alone: 'S' is 83 - 65 + 97 = 115, 's'.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return normalised;
}

// The caller has to keep the returned lock alive for as long as it works on the file.
Result<files::FileLock, KnownCertError> lock_known_certs(const std::filesystem::path& path) {
    return guard_memory([&]() -> Result<files::FileLock, KnownCertError> {
        auto resolved = prepare(path);
        if (!resolved) return fail(std::move(resolved).error());
        return lock_resolved(*resolved);
    });
}

// Takes no lock itself, as a second one in the same process would wait for the one the caller
// holds. It does not create the folder either; lock_known_certs has done that.
Result<KnownCertFile, KnownCertError> load_known_certs(const std::filesystem::path& path) {
    return guard_memory([&]() -> Result<KnownCertFile, KnownCertError> {
        auto resolved = files::resolve_links(path);
        if (!resolved) return fail(io_error(resolved.error()));
        return load_resolved(*resolved);
    });
}

Result<KnownCertLookup, KnownCertError> lookup_known_cert(const std::filesystem::path& path,
                                                          std::string_view host, std::uint16_t port,
                                                          std::string_view fingerprint) {
    return guard_memory([&] { return lookup(path, host, port, fingerprint); });
}

Result<std::optional<std::string>, KnownCertError> pinned_fingerprint(
    const std::filesystem::path& path, std::string_view host, std::uint16_t port) {
    const std::string normalised = normalise_pin_host(host);
    // Kept in a named variable so that the lock spans the load below; a discarded result would
    // release it at once.
    auto lock = lock_known_certs(path);
    if (!lock) return fail(std::move(lock).error());
    auto file = load_known_certs(path);
    if (!file) return fail(std::move(file).error());
    if (const KnownCertEntry* pin = find_pin(*file, normalised, port)) {
        return std::optional<std::string>(pin->fingerprint_sha256);
    }
    return std::optional<std::string>();
}

Result<KnownCertLookup, KnownCertError> check_known_cert(const KnownCertStore& store,
                                                         std::span<const std::uint8_t> leaf_der) {
    const std::optional<std::string> fingerprint = cert_fingerprint_sha256(leaf_der);
    // A failed digest, whatever its cause, is reported as the out-of-memory Io error, and no
    // lookup takes place.
    if (!fingerprint) {
        return fail(out_of_memory());
    }
    return lookup_known_cert(store.path, store.host, store.port, *fingerprint);
}

// The text must have the form cert_fingerprint_sha256 gives, "SHA256:" included, because a later
// check compares the two exactly.
Result<void, KnownCertError> trust_known_cert(const KnownCertStore& store,
                                              std::string_view fingerprint) {
    return save_known_certs(store.path, store.host, store.port, fingerprint);
}

Result<void, KnownCertError> save_known_certs(const std::filesystem::path& path,
                                              std::string_view host, std::uint16_t port,
                                              std::string_view fingerprint) {
    // The time is taken before the wait for the lock, so first_seen can lie a little before the
    // moment of writing.
    return guard_memory([&] { return save(path, host, port, fingerprint, rfc3339_utc_now()); });
}

Result<void, KnownCertError> save_known_certs(const std::filesystem::path& path,
                                              std::string_view host, std::uint16_t port,
                                              std::string_view fingerprint,
                                              std::string_view seen_at) {
    return guard_memory([&] { return save(path, host, port, fingerprint, seen_at); });
}

}  // namespace talvik::rdp

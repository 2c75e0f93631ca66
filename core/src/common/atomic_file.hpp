#pragma once

// Whole-file primitives shared by every store on disk (hosts, settings, known_hosts, certificate
// pins): an exclusive lock on a lock file, an all-or-nothing write through a temporary file and a
// rename, moving a bad file aside without ever replacing an earlier backup, a bounded read that
// tells "no such file" apart from every other failure, and the file a chain of links names.
//
// Store files are only ever read as regular files: a pipe or a device in a store's place would
// otherwise hold the reader (and the lock it holds) for ever in open() or read().
//
// All failures are std::error_code values, in the system category or in file_error_category();
// nothing here throws.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace talvik::files {

// Failures of our own, beside the system's.
enum class FileError {
    not_regular_file = 1,  // a pipe, device or socket stands where a store file should be
    too_large,             // the file is larger than its store reads
    lock_timeout,          // another holder kept the lock file for the whole wait
};
const std::error_category& file_error_category();
std::error_code make_error_code(FileError error);

// How long a store waits for its lock file. A writer holds it for one read and one write of a
// small file; a holder that keeps it longer is stuck, and waiting on would only spread that.
inline constexpr std::chrono::milliseconds default_lock_wait{10'000};

// An exclusive flock on a lock file, held until the object is destroyed. The lock file itself is
// created when missing (mode 0600), never truncated and never removed.
class FileLock {
  public:
    // Waits until the lock is granted, at most `wait`; then FileError::lock_timeout. A lock path
    // that is not a regular file is FileError::not_regular_file.
    static Result<FileLock, std::error_code> acquire(
        const std::filesystem::path& lock_path, std::chrono::milliseconds wait = default_lock_wait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    void release() noexcept;

    int fd_ = -1;
};

// How the temporary file of a write is named, beside the target, with the target's extension
// replaced: "tmp.<pid>.<nanos>" or "tmp.<pid>.<nanos>.<sequence>", where the sequence comes from
// one process-wide counter starting at 1. Either way a name that is already taken is never
// reused: the write moves on to the next free name.
enum class TempNaming { pid_nanos, pid_nanos_sequence };

struct AtomicWriteOptions {
    mode_t mode = 0600;
    TempNaming naming = TempNaming::pid_nanos;
};

// Writes `bytes` to a new temporary file beside `target`, flushes it, renames it over `target`
// and flushes the folder so that the rename itself is durable. Before the rename any failure
// removes the temporary file and leaves `target` untouched. A failure to flush the folder is
// reported although the new content is already in place (a folder that cannot be flushed at all,
// EINVAL, is accepted).
Result<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    AtomicWriteOptions options = {});

// Renames `file` to `backup_path`, or, when that name is taken, to the first free name of
// `backup_path` followed by ".1", ".2", ...; an existing file is never replaced. Returns the name
// the file now has.
Result<std::filesystem::path, std::error_code> move_aside(const std::filesystem::path& file,
                                                          const std::filesystem::path& backup_path);

// The whole content of a regular file, or nullopt when it does not exist (ENOENT, also for a
// missing parent folder). Every other failure is an error: permission, a folder in place of the
// file (EISDIR), anything else that is not a regular file (FileError::not_regular_file, found
// without waiting), more than `max_bytes` (FileError::too_large), a loop of links, a file in
// place of a parent folder, a read error, memory running out (ENOMEM).
Result<std::optional<std::string>, std::error_code> read_file_if_exists(
    const std::filesystem::path& path, std::size_t max_bytes);

// The file that `path` finally names, following symbolic links (relative ones from the link's own
// folder). A store behind a link is read, locked and replaced where the link points, so that the
// link stays and a file kept elsewhere (a dotfiles folder, say) gets the change. A path that does
// not exist, or a link to nothing, names itself or the link's target.
Result<std::filesystem::path, std::error_code> resolve_links(const std::filesystem::path& path);

// Creates `folder` and its missing parents; folders created here get mode 0700.
Result<void, std::error_code> create_folders(const std::filesystem::path& folder);

// UTC time since 1970-01-01T00:00:00Z; 0 when nanoseconds do not fit a signed 64-bit number.
std::int64_t unix_time_nanos();
std::int64_t unix_time_millis();

// `target` with its extension replaced by `extension` ("hosts.json" + "lock" -> "hosts.lock";
// a name without extension gets it appended: "known_hosts" -> "known_hosts.lock").
std::filesystem::path with_extension(const std::filesystem::path& target,
                                     std::string_view extension);

// The backup name of a file that failed to parse: extension replaced by "corrupt.<millis>".
std::filesystem::path corrupt_backup_path(const std::filesystem::path& target, std::int64_t millis);

}  // namespace talvik::files

template <>
struct std::is_error_code_enum<talvik::files::FileError> : std::true_type {};

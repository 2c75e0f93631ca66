#pragma once

// Whole-file primitives shared by every store on disk (hosts, settings, known_hosts, certificate
// pins): an exclusive lock on a lock file, an all-or-nothing write through a temporary file and a
// rename, moving a bad file aside without ever replacing an earlier backup, and a read that tells
// "no such file" apart from every other failure.
//
// All failures are std::error_code values in the system category; nothing here throws.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace talvik::files {

// An exclusive flock on a lock file, held until the object is destroyed. The lock file itself is
// created when missing (mode 0600), never truncated and never removed.
class FileLock {
  public:
    // Waits until the lock is granted; there is no time-out.
    static Result<FileLock, std::error_code> acquire(const std::filesystem::path& lock_path);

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

// The whole content of a file, or nullopt when it does not exist (ENOENT, also for a missing
// parent folder). Every other failure (permission, a folder in place of the file, a loop of
// links, a file in place of a parent folder, a read error) is an error.
Result<std::optional<std::string>, std::error_code> read_file_if_exists(
    const std::filesystem::path& path);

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

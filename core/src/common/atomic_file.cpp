/*
 * Locks, reads, replaces and sets aside whole files with plain POSIX calls. A write fills an
 * exclusively created temporary file beside the target, then flushes it, renames it and flushes
 * the folder, in that order, so a reader opening the target finds the old or the new content and
 * not a mix. Small owner objects close the descriptors, and errno becomes an error_code right
 * after the call that failed. Writing does not take the lock, so a caller that reads, changes and
 * writes back has to hold a FileLock over the whole sequence.
 */
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <thread>
#include <utility>

namespace talvik::files {
namespace {

class FileErrorCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "talvik.files"; }
    std::string message(int value) const override {
        // An error_code can carry any int, so a value outside the enum drops through the switch to
        // the general text after it.
        switch (static_cast<FileError>(value)) {
            case FileError::not_regular_file:
                return "not a regular file";
            case FileError::too_large:
                return "file is larger than the store's size limit";
            case FileError::lock_timeout:
                return "timed out waiting for the lock file, which another holder keeps";
        }
        return "unknown file error";
    }
};

// Symbolic links followed before giving up, as the kernel does.
constexpr int max_link_depth = 40;

// A name already taken is skipped; after this many taken names in a row something other than
// a collision is going on, and the write gives up.
constexpr int max_name_attempts = 1000;

// Call this directly after the failing call: a close or unlink in between could overwrite errno
// and report the wrong failure.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Closes a descriptor on every path out of a function.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, reporting a failure of close itself.
    std::error_code close() {
        // The member becomes -1 before closing, so the destructor cannot close the same number
        // again after another thread has been given it. EINTR counts as closed, because Linux has
        // released the descriptor even then.
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
        return {};
    }

  private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // A write may take fewer bytes than asked: if 4 of 10 are written, the next round sends
        // the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
    Descriptor dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return last_error();
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return last_error();
    return {};
}

std::uint64_t next_temp_sequence() {
    // One counter per process, so that two writers in one process never pick the same name.
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// With pid 42 and time 7, "hosts.json" becomes "hosts.tmp.42.7", and a second attempt adds ".1" to
// whatever the clock then gives. The sequence naming ignores the attempt number, since each call
// draws a new counter value anyway.
std::filesystem::path temp_candidate(const std::filesystem::path& target, TempNaming naming,
                                     int attempt) {
    std::string extension =
        "tmp." + std::to_string(::getpid()) + "." + std::to_string(unix_time_nanos());
    if (naming == TempNaming::pid_nanos_sequence) {
        extension += "." + std::to_string(next_temp_sequence());
    } else if (attempt > 0) {
        extension += "." + std::to_string(attempt);
    }
    return with_extension(target, extension);
}

// A bare name such as "hosts.json" has an empty parent path, which cannot be opened; "." names the
// same folder.
std::filesystem::path folder_of(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A rename that fails when the new name exists. Where the file system has no such rename, a
// hard link and an unlink give the same guarantee.
int rename_no_replace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // These two errors mean that the file system or the kernel lacks the no-replace rename.
    // Others, EEXIST among them, go back to the caller, which uses EEXIST to try another name.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::link(from, to) != 0) return -1;
    if (::unlink(from) != 0) {
        // The new link is taken back so that the file keeps only its old name. That unlink may
        // change errno, so the first error is saved and restored around it.
        const int saved = errno;
        ::unlink(to);
        errno = saved;
        return -1;
    }
    return 0;
}

// What fstat says the open file is, as an error when it is not a regular file.
std::error_code require_regular(int fd, struct stat& status) {
    // The check looks at the open descriptor and not at the path, so replacing the path meanwhile
    // cannot change what was checked.
    if (::fstat(fd, &status) != 0) return last_error();
    if (S_ISDIR(status.st_mode)) return {EISDIR, std::system_category()};
    if (!S_ISREG(status.st_mode)) return FileError::not_regular_file;
    return {};
}

// Reads to the end, refusing more than `max_bytes` (the file may grow while it is read).
std::error_code read_all(int fd, std::size_t max_bytes, std::string& content) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (got == 0) return {};
        // The content never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 100
        // and 90 bytes held, a read of 20 is more than the 10 left and fails.
        if (static_cast<std::size_t>(got) > max_bytes - content.size()) {
            return FileError::too_large;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

const std::error_category& file_error_category() {
    // Error codes compare their categories by address, so there has to be a single instance; the
    // local static is built once, on first use, even with several threads.
    static const FileErrorCategory category;
    return category;
}

std::error_code make_error_code(FileError error) {
    return {static_cast<int>(error), file_error_category()};
}

Result<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& lock_path,
                                                    std::chrono::milliseconds wait) {
    // Without O_NONBLOCK a pipe in the lock file's place would hold the open for ever.
    const int fd = open_retrying(lock_path.c_str(),
                                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return fail(last_error());
    // From here the lock object owns the descriptor, so every early return below closes it.
    FileLock lock(fd);
    struct stat status {};
    if (std::error_code error = require_regular(fd, status)) return fail(error);

    // flock has no time-out of its own: try without blocking, with pauses growing to 50 ms.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause{1};
    // A flock belongs to the open file description, and each acquire opens its own, so two holders
    // in one process exclude each other just as two processes do.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return fail(last_error());
        const auto now = std::chrono::steady_clock::now();
        // The deadline is checked after a try, so a wait of zero still makes one attempt.
        if (now >= deadline) return fail(make_error_code(FileError::lock_timeout));
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, as 64 is capped; the sleep above is
        // also cut to the time left.
        pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
    return lock;
}

// The source is left with -1, which makes its own release do nothing and leaves one owner for the
// lock.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // Without this test, assigning an object to itself would release the lock it is meant to keep.
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() noexcept {
    if (fd_ < 0) return;
    // Closing gives the lock up as well; the explicit unlock only makes it happen first.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

Result<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                    std::string_view bytes,
                                                    AtomicWriteOptions options) {
    std::filesystem::path temp;
    int fd = -1;
    // O_EXCL makes open fail on an existing name, so another writer's temporary file is never
    // opened. Only EEXIST leads to another name; a missing folder, for example, ends the write at
    // once.
    for (int attempt = 0; attempt < max_name_attempts && fd < 0; ++attempt) {
        temp = temp_candidate(target, options.naming, attempt);
        fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
        if (fd < 0 && errno != EEXIST) return fail(last_error());
    }
    if (fd < 0) return fail(std::make_error_code(std::errc::file_exists));

    Descriptor file(fd);
    std::error_code error = write_all(file.get(), bytes);
    // Each step runs only if those before it succeeded. Flushing has to precede the rename, or a
    // crash could leave the target's name on content that never reached the disk.
    if (!error && ::fsync(file.get()) != 0) error = last_error();
    if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = last_error();
    if (error) {
        file.close();
        ::unlink(temp.c_str());
        return fail(error);
    }
    file.close();
    if (std::error_code sync_error = sync_folder(folder_of(target))) return fail(sync_error);
    return {};
}

Result<std::filesystem::path, std::error_code> move_aside(
    const std::filesystem::path& file, const std::filesystem::path& backup_path) {
    std::filesystem::path candidate = backup_path;
    for (int attempt = 1; attempt <= max_name_attempts; ++attempt) {
        if (rename_no_replace(file.c_str(), candidate.c_str()) == 0) return candidate;
        if (errno != EEXIST) return fail(last_error());
        // Starting again from backup_path keeps suffixes from piling up: after "x.1" comes "x.2",
        // not "x.1.2".
        candidate = backup_path;
        candidate += "." + std::to_string(attempt);
    }
    return fail(std::make_error_code(std::errc::file_exists));
}

Result<std::optional<std::string>, std::error_code> read_file_if_exists(
    const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer.
    Descriptor file(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        // Opening follows links, so a link that points to nothing also counts as a file that does
        // not exist.
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(last_error());
    }
    struct stat status {};
    if (std::error_code error = require_regular(file.get(), status)) return fail(error);
    // Checking the reported size first refuses a large file before reading it, and bounds the
    // reservation below by max_bytes.
    if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) {
        return fail(make_error_code(FileError::too_large));
    }
    // Running out of memory is a failure to read, never a reason to end the process.
    try {
        std::string content;
        content.reserve(static_cast<std::size_t>(status.st_size));
        if (std::error_code error = read_all(file.get(), max_bytes, content)) return fail(error);
        return std::optional<std::string>(std::move(content));
    } catch (const std::bad_alloc&) {
        return fail(std::make_error_code(std::errc::not_enough_memory));
    }
}

Result<std::filesystem::path, std::error_code> resolve_links(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::path current = path;
    for (int depth = 0; depth < max_link_depth; ++depth) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(current, error);
        // A missing path is not an error here: its status is not a symlink, so the next line
        // returns the path as it stands.
        if (error && error != std::errc::no_such_file_or_directory) return fail(error);
        if (!fs::is_symlink(status)) return current;
        fs::path target = fs::read_symlink(current, error);
        if (error) return fail(error);
        // A link /a/b/hosts to "../c/hosts" gives "/a/b/../c/hosts"; the dots stay in, for the
        // system to resolve.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

Result<void, std::error_code> create_folders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    // For "/a/b" the prefix grows through "/", "/a" and "/a/b". A trailing slash yields an empty
    // part, which is skipped.
    for (const std::filesystem::path& part : folder) {
        if (part.empty()) continue;
        prefix /= part;
        // Creating first and examining EEXIST afterwards leaves no gap in which another process
        // making the same folder would cause a failure.
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return fail(last_error());
        struct stat status {};
        // stat follows links, so a link to a folder is accepted as a parent.
        if (::stat(prefix.c_str(), &status) != 0) return fail(last_error());
        if (!S_ISDIR(status.st_mode)) return fail(std::make_error_code(std::errc::not_a_directory));
    }
    return {};
}

std::int64_t unix_time_nanos() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t nanos = 0;
    // Signed overflow is undefined in C++, so the builtins report it instead; 2 s and 5 ns give
    // 2000000005.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(now.tv_sec), 1'000'000'000, &nanos) ||
        __builtin_add_overflow(nanos, static_cast<std::int64_t>(now.tv_nsec), &nanos)) {
        return 0;
    }
    return nanos;
}

std::int64_t unix_time_millis() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Integer division drops the part below a millisecond: 1 s and 999999 ns give 1000.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::filesystem::path with_extension(const std::filesystem::path& target,
                                     std::string_view extension) {
    std::filesystem::path result = target;
    // Only the last extension goes, and the dot is supplied here: "a.tar.gz" with "lock" becomes
    // "a.tar.lock".
    result.replace_extension(std::filesystem::path(std::string(extension)));
    return result;
}

std::filesystem::path corrupt_backup_path(const std::filesystem::path& target,
                                          std::int64_t millis) {
    // With 1500 as the time, "hosts.json" becomes "hosts.corrupt.1500". The name may already be
    // taken, which move_aside copes with.
    return with_extension(target, "corrupt." + std::to_string(millis));
}

}  // namespace talvik::files

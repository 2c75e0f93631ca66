/*
 * Opens a path once and makes its checks and reads through that one descriptor, so the type and
 * size that were checked belong to the file that is read. The reported size sets the first buffer;
 * a loop then reads until the end of the file or until the limit is passed. Each outcome, content
 * or failure, comes back as one alternative of the result.
 */
#include "ssh_config_import/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace talvik::ssh_config_import {

namespace {

// Owns one descriptor and closes it on every way out of the reader. Copying is deleted because two
// owners would close the same number twice.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        // A failed open leaves a negative value here, and there is nothing to close.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Must run straight after the failed call, before another call can change errno. The returned code
// is built before the descriptor's destructor calls close.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

BoundedReadResult read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK so that opening a FIFO without a writer does not wait; it is refused below.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        return last_error();
    }
    struct stat attributes {};
    if (::fstat(file.get(), &attributes) != 0) {
        return last_error();
    }
    if (!S_ISREG(attributes.st_mode)) {
        return NotRegularFile{};
    }
    if (attributes.st_size < 0 || static_cast<std::uintmax_t>(attributes.st_size) > limit) {
        return FileTooLarge{};
    }
    // The size is only a hint: the file may grow, so read until the end but never past limit+1.
    std::string bytes(static_cast<std::size_t>(attributes.st_size), '\0');
    std::size_t filled = 0;
    for (;;) {
        // A full buffer has to grow before the next read, since a read of zero bytes returns 0 and
        // would look like the end. With limit 100, a 10-byte file fills its buffer, grows it to
        // min(101, 4096) = 101, reads 0 and is cut back to 10.
        if (filled == bytes.size()) {
            if (bytes.size() > limit) {
                return FileTooLarge{};
            }
            bytes.resize(std::min(limit + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
        }
        const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            // A signal interrupted the read before it delivered anything, so the same read is
            // tried again.
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    if (bytes.size() > limit) {
        return FileTooLarge{};
    }
    return bytes;
}

}  // namespace talvik::ssh_config_import

/*
 * Sets the close-on-exec flag on open descriptors from a given number upwards, with one
 * close_range call or, when that fails, by walking /proc/self/fd.
 */
#include "common/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace talvik::files {
namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

// Must run right after the failed call, before anything else can overwrite errno.
std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

// For kernels without close_range(CLOSE_RANGE_CLOEXEC): one fcntl per listed descriptor.
Result<void, std::error_code> mark_listed_from(int first) {
    std::unique_ptr<DIR, DirectoryCloser> listing(::opendir("/proc/self/fd"));
    if (!listing) {
        return fail(last_error());
    }
    // The listing shows its own descriptor too; it is skipped because it is closed on return.
    const int own = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const char* name = entry->d_name;
        int fd = -1;
        const auto parsed = std::from_chars(name, name + std::strlen(name), fd);
        // "." and ".." do not parse as numbers and drop out here.
        if (parsed.ec != std::errc{} || fd < first || fd == own) {
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    return {};
}

}  // namespace

Result<void, std::error_code> mark_close_on_exec_from(int first) {
    if (first < 0) {
        // A negative number cast to unsigned would become a huge lower bound.
        first = 0;
    }
    if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return {};
    }
    return mark_listed_from(first);
}

}  // namespace talvik::files

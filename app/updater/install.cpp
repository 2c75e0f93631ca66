#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>

namespace talvik::updater {
namespace {

// A temporary name already taken is skipped; this many in a row means something else is wrong.
constexpr int max_name_attempts = 100;

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; a failing close can mean lost data, so it counts.
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 || errno == EINTR;
    }

  private:
    int fd_;
};

std::string system_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

bool is_permission(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

UpdateError file_failure(int error, std::string_view step) {
    // The path stays out of the text: it is the user's own and could hold any word at all.
    if (is_permission(error)) {
        return permission_error("the program's folder cannot be written (" + system_text(error) +
                                ")");
    }
    return install_error(std::string(step) + " failed (" + system_text(error) + ")");
}

std::filesystem::path temp_name(const std::filesystem::path& target, int attempt) {
    const auto nanos = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = "." + target.filename().string() + ".update-" + std::to_string(::getpid()) +
                       "-" + std::to_string(nanos) + "-" + std::to_string(attempt);
    return target.parent_path() / name;
}

int open_exclusive(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Everything up to the rename; the temporary file is the caller's to remove on failure.
Result<void, UpdateError> write_new_file(int fd, std::string_view bytes) {
    Descriptor file(fd);
    if (!write_all(file.get(), bytes)) return fail(file_failure(errno, "writing the new version"));
    // The umask may have taken bits away at creation; the new program must be runnable by
    // everyone who could run the old one.
    if (::fchmod(file.get(), 0755) != 0) return fail(file_failure(errno, "making it executable"));
    if (::fsync(file.get()) != 0) return fail(file_failure(errno, "flushing the new version"));
    if (!file.close()) return fail(file_failure(errno, "closing the new version"));
    return {};
}

Result<void, UpdateError> sync_folder(const std::filesystem::path& folder) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(install_error("flushing the folder failed (" + system_text(errno) + ")"));
    Descriptor dir(fd);
    // Some file systems cannot flush a folder at all (EINVAL); the rename stands there anyway.
    if (::fsync(dir.get()) != 0 && errno != EINVAL) {
        return fail(install_error("flushing the folder failed (" + system_text(errno) + ")"));
    }
    return {};
}

}  // namespace

Result<void, UpdateError> install_executable(const std::filesystem::path& target,
                                             std::string_view bytes) {
    std::error_code path_error;
    const std::filesystem::path absolute = std::filesystem::absolute(target, path_error);
    if (path_error) return fail(install_error("the install target cannot be resolved"));
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < max_name_attempts && fd < 0; ++attempt) {
        temp = temp_name(absolute, attempt);
        fd = open_exclusive(temp);
        if (fd < 0 && errno != EEXIST) return fail(file_failure(errno, "creating the new version"));
    }
    if (fd < 0) return fail(file_failure(EEXIST, "creating the new version"));

    if (auto written = write_new_file(fd, bytes); !written) {
        ::unlink(temp.c_str());
        return written;
    }
    if (::rename(temp.c_str(), absolute.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(file_failure(error, "replacing the old version"));
    }
    return sync_folder(absolute.parent_path());
}

}  // namespace talvik::updater

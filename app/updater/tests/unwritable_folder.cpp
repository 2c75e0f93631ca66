/*
 * Runs an attempt without write access to a folder, whichever user the tests run as. An ordinary
 * user gets the folder's write bits removed for the duration of the call. Root forks a child that
 * gives up its privileges, runs the attempt and sends the outcome through a pipe, which the parent
 * turns back into an optional error.
 */
#include "unwritable_folder.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace talvik::updater::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

// Adds read access, plus search access on folders, and no write bit. The root is handled
// separately because the iterator does not yield it. Folders above the tree are untouched and must
// already be passable.
void open_to_everyone(const fs::path& tree) {
    const auto add = fs::perm_options::add;
    fs::permissions(tree, fs::perms::others_read | fs::perms::others_exec, add);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree)) {
        const bool folder = entry.is_directory();
        fs::permissions(
            entry.path(),
            folder ? fs::perms::others_read | fs::perms::others_exec : fs::perms::others_read, add);
    }
}

// The child's report: the error kind as one byte (255 for success), then the message.
std::string encode(const Result<void, UpdateError>& result) {
    // Works as a marker as long as no error kind has the value 255.
    if (result) return std::string(1, '\xff');
    return static_cast<char>(result.error().kind) + result.error().message;
}

std::optional<UpdateError> decode(const std::string& report) {
    // Nothing arrives if the fork fails or the child cannot change user, so this must not pass for
    // success.
    if (report.empty()) {
        return UpdateError{UpdateErrorKind::install, "the unprivileged child reported nothing"};
    }
    if (report[0] == '\xff') return std::nullopt;
    return UpdateError{static_cast<UpdateErrorKind>(report[0]), report.substr(1)};
}

std::optional<UpdateError> run_as_nobody(
    const std::function<Result<void, UpdateError>()>& attempt) {
    int ends[2];
    if (::pipe(ends) != 0) return UpdateError{UpdateErrorKind::install, "pipe failed"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string report;
        // Groups and gid go first, because after setuid the process may no longer change them. The
        // attempt runs on a copy of memory, so variables it sets are lost to the parent.
        if (::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0) {
            report = encode(attempt());
        }
        for (std::size_t sent = 0; sent < report.size();) {
            const ssize_t n = ::write(ends[1], report.data() + sent, report.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // No exit handlers: they belong to the parent (and the leak checker would speak twice).
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string report;
    char buffer[512];
    for (;;) {
        // Ends at 0 once no write end is open, which is why the parent closes its own first.
        // Reading before waitpid keeps a long report from blocking the child on a full pipe.
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    if (child > 0) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return decode(report);
}

}  // namespace

std::optional<UpdateError> run_in_unwritable_folder(
    const fs::path& folder, const std::function<Result<void, UpdateError>()>& attempt,
    const fs::path& readable_tree) {
    if (::geteuid() == 0) {
        open_to_everyone(readable_tree.empty() ? folder : readable_tree);
        return run_as_nobody(attempt);
    }
    // Saved and put back so that the caller can inspect and clean up the folder afterwards.
    const fs::perms before = fs::status(folder).permissions();
    fs::permissions(folder, fs::perms(0555));
    const Result<void, UpdateError> result = attempt();
    fs::permissions(folder, before);
    if (result) return std::nullopt;
    return result.error();
}

}  // namespace talvik::updater::testing

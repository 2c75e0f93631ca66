/*
 * Writes a profile's RDP settings to a private temporary file and hands that file to a client
 * program found on the search path. The steps of launch_mstsc run in a fixed order: build the
 * text, find a client, write the file, spawn the client, schedule the cleanup. Building and
 * searching come first, so their failures return before there is a file to remove. The cleanup
 * waits, deletes the file and then reaps the child, by default on a detached thread.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "rdp/session/rdp_config.hpp"
#include "rdp/session/rdp_handover.hpp"

extern char** environ;

namespace talvik::rdp {
namespace {

// Reads errno, so it has to run straight after the failed call, before another library call can
// overwrite it.
std::error_code last_error() {
    return {errno, std::system_category()};
}

MstscError temp_file_error(std::error_code code) {
    return MstscError{MstscErrorKind::TempFile, code, {}};
}

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because a directory with its search bit set also passes the X_OK check.
bool is_executable_file(const std::filesystem::path& candidate) {
    struct stat status {};
    return ::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
}

// Tries the folders from left to right; an empty element stands for the current directory. With
// "/opt/bin::/bin" and the name "x" it tests /opt/bin/x, ./x and /bin/x in turn. A result thus
// contains a slash, which keeps posix_spawnp from searching PATH a second time.
std::optional<std::filesystem::path> find_on_path(std::string_view search_path,
                                                  std::string_view name) {
    while (true) {
        const std::size_t colon = search_path.find(':');
        const std::string_view folder = search_path.substr(0, colon);
        const std::filesystem::path candidate =
            (folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder)) /
            std::string(name);
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

std::string default_search_path() {
    if (const char* path = std::getenv("PATH")) return path;
    // The first call only asks for the length, which includes the terminating null.
    // "/bin:/usr/bin" gives 14, and the resize below cuts the string back to its 13 characters.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return "/bin:/usr/bin";
    std::string path(size, '\0');
    ::confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return path;
}

std::filesystem::path default_temp_folder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : folder;
}

// Creates the file anew (never opening one that exists), private to the user, and puts the
// whole text on disk.
Result<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                             std::string_view text) {
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of a process that another thread may spawn meanwhile.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(last_error());
    std::error_code error;
    // One write may take only part of the text: after 600 of 1000 bytes the view shrinks to the
    // last 400 and the loop goes on. EINTR leaves error unset and so retries, while another
    // failure sets it and ends the loop.
    while (!text.empty() && !error) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno != EINTR) error = last_error();
            continue;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!error && ::fsync(fd) != 0) error = last_error();
    // Runs after a failed write too, so the descriptor is released either way; the earlier error
    // is the one kept.
    if (::close(fd) != 0 && !error && errno != EINTR) error = last_error();
    if (error) return fail(error);
    return {};
}

// The client starts with no signal blocked and SIGPIPE at its default, whatever this thread
// has set up for itself.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        ok_ = ::posix_spawnattr_init(&attributes_) == 0;
        if (!ok_) return;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // Neither set has an effect unless its flag is set as well. An ignored SIGPIPE would
        // otherwise stay ignored across the exec.
        ok_ = ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
              ::posix_spawnattr_setflags(&attributes_,
                                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }

    // Null when the setup failed; posix_spawnp then uses default attributes, and the client
    // inherits this thread's signal mask.
    const posix_spawnattr_t* get() const { return ok_ ? &attributes_ : nullptr; }

  private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

Result<pid_t, std::error_code> spawn_client(const RdpClientCommand& command) {
    std::vector<std::string> strings;
    strings.reserve(command.arguments.size() + 1);
    strings.push_back(command.name);
    strings.insert(strings.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    // The pointers are taken once strings is complete, because growing the vector could move the
    // texts they point into.
    for (std::string& text : strings) argv.push_back(text.data());
    argv.push_back(nullptr);

    const SpawnAttributes attributes;
    pid_t pid = -1;
    // glibc reports a failed exec of the child here, so a client that cannot run is seen now.
    const int result = ::posix_spawnp(&pid, command.program.c_str(), nullptr, attributes.get(),
                                      argv.data(), environ);
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (result != 0) return fail(std::error_code(result, std::system_category()));
    return pid;
}

// With options 0 this blocks until the child ends. With WNOHANG a child still running gives 0,
// which also ends the loop.
void reap(pid_t pid, int options) {
    while (::waitpid(pid, nullptr, options) < 0 && errno == EINTR) {
    }
}

void start_detached(std::function<void()> job) {
    std::thread(std::move(job)).detach();
}

}  // namespace

std::optional<RdpClientCommand> find_rdp_client(std::string_view search_path,
                                                const std::filesystem::path& file) {
    if (auto remmina = find_on_path(search_path, "remmina")) {
        return RdpClientCommand{std::move(*remmina), "remmina", {"-c", file.string()}};
    }
    if (auto xfreerdp = find_on_path(search_path, "xfreerdp")) {
        return RdpClientCommand{std::move(*xfreerdp), "xfreerdp", {file.string()}};
    }
    return std::nullopt;
}

HandOverOptions default_hand_over_options() {
    return HandOverOptions{default_search_path(), default_temp_folder(),
                           std::chrono::milliseconds(2000), start_detached};
}

Result<std::filesystem::path, MstscError> launch_mstsc(const model::HostProfile& profile,
                                                       const model::RdpConfig& rdp) {
    return launch_mstsc(profile, rdp, default_hand_over_options());
}

Result<std::filesystem::path, MstscError> launch_mstsc(const model::HostProfile& profile,
                                                       const model::RdpConfig& rdp,
                                                       const HandOverOptions& options) {
    auto text = rdp_file_text(profile, rdp);
    if (!text) return fail(std::move(text).error());

    const std::filesystem::path path =
        options.temp_folder / ("talvik-rdp-" + std::to_string(unix_time_nanos()) + ".rdp");
    const std::optional<RdpClientCommand> client = find_rdp_client(options.search_path, path);
    if (!client) {
        return fail(MstscError{MstscErrorKind::Unavailable,
                               std::make_error_code(std::errc::no_such_file_or_directory),
                               "no system RDP client"});
    }
    if (auto written = write_new_file(path, *text); !written) {
        return fail(temp_file_error(written.error()));
    }
    auto pid = spawn_client(*client);
    if (!pid) {
        ::unlink(path.c_str());
        return fail(MstscError{MstscErrorKind::Unavailable, pid.error(), "mstsc spawn failed"});
    }

    const pid_t child = *pid;
    const std::chrono::milliseconds delay = options.cleanup_delay;
    // Captures by value because it may run after this call has returned. The last step blocks
    // until the client exits, so a cleanup thread lives at least that long.
    std::function<void()> cleanup = [path, child, delay] {
        std::this_thread::sleep_for(delay);
        ::unlink(path.c_str());
        reap(child, 0);
    };
    try {
        if (options.start_cleanup) {
            options.start_cleanup(cleanup);
        } else {
            start_detached(cleanup);
        }
    } catch (const std::exception&) {
        // Without a thread the file still goes after the delay, on this thread; a client that
        // is still running then cannot be reaped, but one that has ended is.
        std::this_thread::sleep_for(delay);
        ::unlink(path.c_str());
        reap(child, WNOHANG);
    }
    return path;
}

}  // namespace talvik::rdp

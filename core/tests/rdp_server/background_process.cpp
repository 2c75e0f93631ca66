/*
 * Starts a helper program with posix_spawnp, watches it and ends it together with its process
 * group. start() prepares descriptors, group and environment, and hands back an object that owns
 * the process id and the read end of the optional pipe. running() only peeks at the exit, leaving
 * the reaping to stop(), so the id stays reserved until the group has been killed. The destructor
 * calls stop() before it closes the pipe.
 */
#include "rdp_server/background_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace talvik::testing {

namespace {

constexpr auto stop_grace = std::chrono::seconds(5);

// Keeps the test's own entries except those whose name is overridden, then appends the overrides,
// so no overridden name appears twice. With DISPLAY=:0 inherited and DISPLAY set to :5, only
// DISPLAY=:5 is passed on.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        const std::string name(text.substr(0, equals));
        if (!overrides.contains(name)) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged until the
// spawn has returned. The closing null marks the end of the array for exec.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Result<std::unique_ptr<BackgroundProcess>, std::string> BackgroundProcess::start(
    const BackgroundProcessOptions& options) {
    if (options.argv.empty()) {
        return fail(std::string("no program to start"));
    }
    // The constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<BackgroundProcess> process(new BackgroundProcess());
    process->log_file_ = options.log_file;

    int pipe_ends[2] = {-1, -1};
    // Close-on-exec keeps both original ends out of the started program; the copy that dup2 makes
    // for it below does not inherit the flag.
    if (options.pipe_descriptor && ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.log_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so standard output is already the log here.
    // Sharing one open file keeps the two streams from overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (options.pipe_descriptor) {
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], *options.pipe_descriptor);
    }
    // A group of its own, so that stopping it also ends whatever it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which is why stop() can signal
    // -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> argv = options.argv;
    std::vector<std::string> environment = merged_environment(options.environment);
    auto args = pointers_to(argv);
    auto env = pointers_to(environment);
    const int spawned =
        ::posix_spawnp(&process->pid_, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent gives up its write end, otherwise read_pipe_line() would never see the end of the
    // pipe when the program exits.
    if (pipe_ends[1] >= 0) {
        ::close(pipe_ends[1]);
    }
    // Stored before the result is checked, so that the destructor closes the read end after a
    // failed start as well.
    process->pipe_read_ = pipe_ends[0];
    if (spawned != 0) {
        // The pid is unspecified after a failed spawn; -1 makes stop() return at once. The error
        // comes as the return value, not in errno.
        process->pid_ = -1;
        return fail("cannot start " + options.argv[0] + ": " + std::strerror(spawned));
    }
    return process;
}

BackgroundProcess::~BackgroundProcess() {
    stop();
    if (pipe_read_ >= 0) {
        ::close(pipe_read_);
    }
}

bool BackgroundProcess::running() {
    if (pid_ <= 0 || exited_) {
        return false;
    }
    // WNOWAIT leaves the exited program a zombie, so that its process group number cannot be
    // handed to another process before stop() has cleared the group.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
        exited_ = true;
        return false;
    }
    return true;
}

std::string BackgroundProcess::log() const {
    std::ifstream in(log_file_, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

Result<std::string, std::string> BackgroundProcess::read_pipe_line(
    std::chrono::milliseconds limit) {
    if (pipe_read_ < 0) {
        return fail(std::string("no pipe"));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{pipe_read_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline may pass between the loop test and this line. A negative timeout would make
        // poll wait for ever, so it is raised to 0.
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            break;
        }
        char c = 0;
        // One byte at a time, so that whatever follows the newline stays in the pipe for a later
        // call.
        const ssize_t n = ::read(pipe_read_, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail("the program closed its pipe before writing a line; log: " + log());
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return fail("the program wrote no line in time; log: " + log());
}

// Safe to repeat: pid_ is -1 after the first call. A program that has already exited skips the
// SIGTERM and the wait, but its group is still killed, since its children may have outlived it.
void BackgroundProcess::stop() {
    if (pid_ <= 0) {
        return;
    }
    if (running()) {
        ::kill(-pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + stop_grace;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Whatever is left of the group goes now, the program itself included when it did not end
    // in time.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Reaping comes last, because it frees the pid; a signal is what makes the call worth
    // repeating.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace talvik::testing

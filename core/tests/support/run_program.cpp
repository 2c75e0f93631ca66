/*
 * Starts a program with its three standard streams redirected, exchanges data with it through
 * pipes and then reaps it. The parent has to close its copies of the child's pipe ends before the
 * exchange, because an output reaches its end only when no write end is left open. Any failure
 * before the program runs returns the default result with exit code -1.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace talvik::testing {

namespace {

class Pipe {
  public:
    Pipe() {
        // Close-on-exec keeps the originals out of the program, which is left with the copies made
        // by dup2. If it inherited the write end of its own stdin, it would never see the end of
        // its input.
        if (::pipe2(ends_.data(), O_CLOEXEC) != 0) {
            ends_ = {-1, -1};
        }
    }
    // A copy would close the same descriptors a second time.
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_read();
        close_write();
    }
    bool ok() const { return ends_[0] >= 0; }
    int read_end() const { return ends_[0]; }
    int write_end() const { return ends_[1]; }
    void close_read() { close_end(0); }
    void close_write() { close_end(1); }

  private:
    void close_end(int which) {
        if (ends_[which] >= 0) {
            ::close(ends_[which]);
            // Makes closing twice harmless. poll() also skips negative descriptors, so a closed
            // end can stay in its array.
            ends_[which] = -1;
        }
    }
    std::array<int, 2> ends_{-1, -1};
};

// Feeds the input and drains both outputs together, so that neither side blocks on a full pipe.
void exchange(Pipe& in, Pipe& out, Pipe& err, std::string_view input, ProgramResult& result) {
    std::size_t written = 0;
    if (input.empty()) {
        in.close_write();
    }
    // Ends when both outputs are closed, not when the input is used up; input left over by then is
    // dropped.
    while (out.read_end() >= 0 || err.read_end() >= 0) {
        std::array<pollfd, 3> fds{{{out.read_end(), POLLIN, 0},
                                   {err.read_end(), POLLIN, 0},
                                   {in.write_end(), POLLOUT, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Also true for an error condition, when the program has closed its stdin. The write then
        // fails and the pipe is closed.
        if (fds[2].revents != 0) {
            const ssize_t n =
                ::write(in.write_end(), input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) in.close_write();
        }
        std::array<std::pair<Pipe*, std::string*>, 2> outputs{
            {{&out, &result.out}, {&err, &result.err}}};
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            // A hang-up counts as well as data: the read then returns 0, which closes this end and
            // lets the loop finish.
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(outputs[i].first->read_end(), buffer, sizeof buffer);
            if (n > 0) {
                outputs[i].second->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                outputs[i].first->close_read();
            }
        }
    }
    in.close_write();
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::optional<std::string>& input) {
    // A program that exits without reading its input must not kill the test with SIGPIPE.
    static const bool sigpipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipe_ignored;
    ProgramResult result;
    Pipe in;
    Pipe out;
    Pipe err;
    if (argv.empty() || !in.ok() || !out.ok() || !err.ok()) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, in.read_end(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end(), STDERR_FILENO);

    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    in.close_read();
    out.close_write();
    err.close_write();
    // posix_spawnp returns the error instead of setting errno.
    if (spawned != 0) {
        return result;
    }

    // Without input the empty string makes exchange() close the unused pipe at once.
    exchange(in, out, err, input.value_or(std::string{}), result);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace talvik::testing

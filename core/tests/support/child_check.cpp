/*
 * Forks a child that runs the check, sends its text back through a pipe and tells the verdict by
 * its exit status: 0 for passed, 1 for not. The parent polls for the exit until the limit, then
 * either kills and reaps the child or reads the pipe to its end.
 */
#include "support/child_check.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace talvik::testing {

ChildOutcome run_checked_child(const std::function<bool(std::string& text)>& check,
                               std::chrono::seconds limit) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string text;
        const bool passed = check(text);
        // The parent reads after the child has exited, so the text must fit into the pipe's buffer
        // or the write would block until the limit.
        text.resize(std::min<std::size_t>(text.size(), 4096));
        [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], text.data(), text.size());
        ::_exit(passed ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ChildOutcome outcome;
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(pipe_fds[0]);
        outcome.text = "still running after " + std::to_string(limit.count()) + " s";
        return outcome;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) outcome.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    // A child ended by a signal, such as a crash in the check, counts as not finished.
    outcome.finished = done == pid && WIFEXITED(status);
    outcome.passed = outcome.finished && WEXITSTATUS(status) == 0;
    return outcome;
}

}  // namespace talvik::testing

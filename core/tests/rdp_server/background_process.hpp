#pragma once

// A program running beside the test (Xvfb, freerdp-shadow-cli, xfreerdp): started in a process
// group of its own with the given environment, its output going to a log file; stopped, with
// everything it forked, when the object goes away.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace talvik::testing {

struct BackgroundProcessOptions {
    // argv[0] is looked up in PATH.
    std::vector<std::string> argv;
    // Added to (or replacing entries of) the test's own environment.
    std::map<std::string, std::string> environment;
    // Standard output and standard error both go here (created or truncated).
    std::filesystem::path log_file;
    // When set, this descriptor number in the child is the write end of a pipe whose read end
    // read_pipe_line() reads (Xvfb's -displayfd).
    std::optional<int> pipe_descriptor;
};

class BackgroundProcess {
  public:
    static Result<std::unique_ptr<BackgroundProcess>, std::string> start(
        const BackgroundProcessOptions& options);

    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess();

    pid_t pid() const { return pid_; }
    // True while the program has not exited.
    bool running();
    // What the program has written to its log so far.
    std::string log() const;
    // The first line the program writes on its pipe, waiting at most `limit`; fails when the
    // program exits or closes the pipe first.
    Result<std::string, std::string> read_pipe_line(std::chrono::milliseconds limit);

    // SIGTERM to the whole group, SIGKILL after a grace period, then reaps the program.
    void stop();

  private:
    BackgroundProcess() = default;

    std::filesystem::path log_file_;
    pid_t pid_ = -1;
    int pipe_read_ = -1;
    bool exited_ = false;
};

}  // namespace talvik::testing

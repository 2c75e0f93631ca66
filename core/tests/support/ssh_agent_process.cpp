/*
 * Starts ssh-agent with an altered copy of the test's environment, waits until its socket accepts
 * connections, and ends it again with SIGTERM. `pid_` carries the state: above zero there is a
 * process to stop, and -1 means none.
 */
#include "support/ssh_agent_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/unix_socket.hpp"

extern char** environ;

namespace talvik::testing {

SshAgentProcess::SshAgentProcess(std::filesystem::path socket) : socket_(std::move(socket)) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The first prefix covers SSH_ASKPASS_REQUIRE too. Old values have to go, since with two
        // entries of one name it would be unclear which one counts.
        if (!text.starts_with("SSH_ASKPASS") && !text.starts_with("DISPLAY=")) {
            environment.emplace_back(text);
        }
    }
    environment.insert(environment.end(),
                       {"SSH_ASKPASS=/bin/false", "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:65000"});
    std::vector<char*> envp;
    // Collected after the last insertion, because growing the vector would move the strings and
    // leave these pointers dangling.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // -D keeps the agent in the foreground, so `pid_` is the agent itself and not a parent that
    // exits at once.
    std::vector<std::string> argv = {"ssh-agent", "-D", "-a", socket_.string()};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned =
        ::posix_spawnp(&pid_, "ssh-agent", &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start ssh-agent: " << std::strerror(spawned);
        return;
    }
    // The socket file appears at bind(), before the agent listens: wait until it accepts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool accepting = false;
    while (!(accepting = accepts_unix_connections(socket_)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // After a timeout `pid_` stays set, so stop() still ends the process.
    EXPECT_TRUE(accepting) << "ssh-agent does not accept connections on its socket";
}

void SshAgentProcess::stop() {
    // Makes a second call do nothing, and keeps -1 away from kill(), where it would address every
    // process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace talvik::testing

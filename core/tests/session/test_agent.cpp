/*
 * Gives a test its own ssh-agent on a socket in a temporary folder and loads it with freshly
 * generated keys. ssh-add gets the socket through env, so keys can be added without calling use(),
 * which changes the whole process.
 */
#include "test_agent.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "support/run_program.hpp"
#include "support/sshd_fixture.hpp"
#include "support/unix_socket.hpp"

extern char** environ;

namespace talvik::session::testing {

// folder_ is declared before process_, so the folder exists before the agent starts and is removed
// after it.
TestAgent::TestAgent() : process_(folder_ / "agent.sock") {}

void TestAgent::use() const {
    ::setenv("SSH_AUTH_SOCK", socket().c_str(), 1);
}

std::string TestAgent::add_new_key(const std::string& type, bool confirm) {
    // The counter keeps file names distinct, such as key1_rsa and key2_rsa.
    const auto file = folder_ / ("key" + std::to_string(++keys_) + "_" + type);
    auto line = talvik::testing::generate_key(file, type);
    EXPECT_TRUE(line) << (line ? "" : line.error());
    std::vector<std::string> argv = {"env", "SSH_AUTH_SOCK=" + socket().string(), "ssh-add", "-q"};
    if (confirm) {
        argv.push_back("-c");
    }
    argv.push_back(file.string());
    const auto added = talvik::testing::run_program(argv);
    EXPECT_EQ(added.exit_code, 0) << added.err;
    return line ? *line : std::string();
}

}  // namespace talvik::session::testing

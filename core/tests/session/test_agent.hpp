#pragma once

// A real ssh-agent for the session tests: `ssh-agent -D -a <socket>` in a temporary folder,
// stopped when the object goes away. It runs with SSH_ASKPASS=/bin/false (forced, with a
// DISPLAY), so every use of a key added with confirmation is declined.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace talvik::session::testing {

class TestAgent {
  public:
    TestAgent();
    TestAgent(const TestAgent&) = delete;
    TestAgent& operator=(const TestAgent&) = delete;
    ~TestAgent();

    std::filesystem::path socket() const { return folder_ / "agent.sock"; }
    // Points SSH_AUTH_SOCK of this process at the agent.
    void use() const;
    // Makes a key with ssh-keygen ("ed25519", "ecdsa", "rsa"), adds it (with -c when `confirm`)
    // and returns its public line.
    std::string add_new_key(const std::string& type, bool confirm = false);

  private:
    talvik::testing::TempFolder folder_{"talvik-session-agent-"};
    pid_t pid_ = -1;
    int keys_ = 0;
};

}  // namespace talvik::session::testing

#pragma once

// A real ssh-agent for the session tests in a temporary folder (see SshAgentProcess).

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/ssh_agent_process.hpp"
#include "support/temp_folder.hpp"

namespace talvik::session::testing {

class TestAgent {
  public:
    TestAgent();
    TestAgent(const TestAgent&) = delete;
    TestAgent& operator=(const TestAgent&) = delete;

    std::filesystem::path socket() const { return folder_ / "agent.sock"; }
    // Points SSH_AUTH_SOCK of this process at the agent.
    void use() const;
    // Makes a key with ssh-keygen ("ed25519", "ecdsa", "rsa"), adds it (with -c when `confirm`)
    // and returns its public line.
    std::string add_new_key(const std::string& type, bool confirm = false);

  private:
    talvik::testing::TempFolder folder_{"talvik-session-agent-"};
    talvik::testing::SshAgentProcess process_;
    int keys_ = 0;
};

}  // namespace talvik::session::testing

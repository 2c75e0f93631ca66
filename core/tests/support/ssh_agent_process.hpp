#pragma once

// A real `ssh-agent -D -a <socket>`, stopped when the object goes away. It runs with
// SSH_ASKPASS=/bin/false (forced, with a DISPLAY), so every use of a key added with confirmation
// is declined. The constructor returns once the agent accepts connections.

#include <sys/types.h>

#include <filesystem>

namespace talvik::testing {

class SshAgentProcess {
  public:
    explicit SshAgentProcess(std::filesystem::path socket);
    SshAgentProcess(const SshAgentProcess&) = delete;
    SshAgentProcess& operator=(const SshAgentProcess&) = delete;
    ~SshAgentProcess() { stop(); }

    const std::filesystem::path& socket() const { return socket_; }
    void stop();

  private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace talvik::testing

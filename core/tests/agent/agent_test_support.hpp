#pragma once

// Peers and helpers for the agent tests: a real ssh-agent in a temporary folder, a scripted
// hostile agent, coroutine runners, and verification of agent signatures by ssh-keygen.

#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_authenticate.hpp"
#include "agent/open_agent.hpp"
#include "agent/owned_fd.hpp"
#include "agent/protocol/bytes.hpp"
#include "support/ssh_agent_process.hpp"
#include "support/temp_folder.hpp"

namespace talvik::agent {
// Readable failure messages for outcomes.
void PrintTo(const AgentOutcome& outcome, std::ostream* out);
}  // namespace talvik::agent

namespace talvik::agent::testing {

// Bounds waits that would otherwise hang a broken test; no test measures time.
inline constexpr std::chrono::seconds deadlock_guard{30};

namespace detail {
// co_spawn needs a default-constructible result, hence the optional.
template <class T>
asio::awaitable<std::optional<T>> optional_result(asio::awaitable<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}
}  // namespace detail

// Runs one coroutine to its end on a fresh io_context, on this thread.
template <class T>
T run_task(asio::awaitable<T> task) {
    asio::io_context io;
    std::optional<T> result;
    std::exception_ptr thrown;
    asio::co_spawn(io, detail::optional_result(std::move(task)),
                   [&](std::exception_ptr error, std::optional<T> value) {
                       thrown = error;
                       result = std::move(value);
                   });
    io.run_for(deadlock_guard);
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    if (!result) {
        throw std::runtime_error("task did not end");
    }
    return std::move(*result);
}

// A key pair made by ssh-keygen.
struct KeyFiles {
    std::filesystem::path private_key;
    // "<algorithm> <base64> <comment>" of the .pub file.
    std::string public_line;
    std::string algorithm() const;
    std::string base64() const;
};

// Makes `<folder>/<name>` and its .pub: type "ed25519", "ecdsa" or "rsa".
KeyFiles make_key(const std::filesystem::path& folder, const std::string& name,
                  const std::string& type);
// Certifies the key with a new CA in the same folder; returns the certificate's public line.
std::string certify(const KeyFiles& key);

// `ssh-agent -D -a <socket>` in a temporary folder, stopped when the object goes away. It runs
// with SSH_ASKPASS=/bin/false (forced, with a DISPLAY), so that every use of a key added with
// confirmation is declined.
class AgentProcess {
  public:
    AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    const std::filesystem::path& folder() const { return folder_.path(); }
    std::filesystem::path socket() const { return folder_ / "agent.sock"; }
    AgentLocation location() const { return AgentLocation{socket()}; }

    // ssh-add of a private key (with -c when `confirm`); fails the test when ssh-add does.
    void add(const KeyFiles& key, bool confirm = false) const;
    KeyFiles add_new_key(const std::string& type, bool confirm = false) const;
    void stop();

  private:
    ::talvik::testing::TempFolder folder_{"talvik-agent-"};
    ::talvik::testing::SshAgentProcess process_;
    mutable int key_counter_ = 0;
};

// An agent that answers by script: for each entry it reads one request and writes the entry's
// bytes as they stand (a whole frame, a part of one, anything); after the script it closes the
// connection. It serves one connection.
class FakeAgent {
  public:
    explicit FakeAgent(std::vector<Bytes> replies);
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;
    ~FakeAgent();

    AgentLocation location() const { return AgentLocation{folder_ / "fake.sock"}; }
    // The request bodies it received, once the connection has ended.
    std::vector<Bytes> requests();

  private:
    void serve(std::vector<Bytes> replies);

    ::talvik::testing::TempFolder folder_{"talvik-fake-agent-"};
    OwnedFd listener_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

// A socket that is listened on but never accepted from: connecting works, and no request is
// ever answered.
class SilentAgent {
  public:
    SilentAgent();
    AgentLocation location() const { return AgentLocation{folder_ / "silent.sock"}; }

  private:
    ::talvik::testing::TempFolder folder_{"talvik-silent-agent-"};
    OwnedFd listener_;
};

// A framed message: length, then the body.
Bytes framed(const Bytes& body);
// Blocking message exchange over a connected socket, for tests that speak to the proxy as the
// SSH stack would. The reply is absent when the peer closed the connection.
void send_raw(int fd, const Bytes& bytes);
std::optional<Bytes> receive_message(int fd);

std::string base64(ByteView bytes);
Bytes decode_base64(const std::string& text);

// Signatures are checked by OpenSSH itself: the agent is asked to sign sshsig_signed_data(message),
// the data `ssh-keygen -Y sign` would sign, and ssh_keygen_verifies() wraps the agent's signature
// blob into an SSHSIG file and runs `ssh-keygen -Y verify` on it with the key and message.
Bytes sshsig_signed_data(const std::string& message);
bool ssh_keygen_verifies(ByteView key_blob, const std::string& key_algorithm,
                         const std::string& message, ByteView signature_blob);

}  // namespace talvik::agent::testing

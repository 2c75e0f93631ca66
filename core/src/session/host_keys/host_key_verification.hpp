#pragma once

// The server-key check of every SSH connection, decided against the user's known_hosts: a key
// recorded for the host is trusted at once; a host with no key of the offered algorithm is asked
// about, and a key the user trusts is recorded; a changed key or a revoked host is refused with
// no way to override. Every failure refuses the key.
//
// The check takes the key as its algorithm name and public blob (SSH wire encoding), so it does
// not depend on the SSH protocol stack that presents it.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "session/prompts/prompt_registry.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

// Made by the connection step for one connection and kept for its whole life.
struct SshClientHandler {
    // The host profile's host, as the profile gives it.
    std::string host;
    std::filesystem::path known_hosts_path;
    SharedPromptRegistry prompts;
    EventSender events;
    std::uint16_t port = 22;
    // Where the known_hosts file work (the read, and the append under the lock) runs, so that
    // it does not hold up a worker of the session runtime; without one it runs on the calling
    // thread.
    asio::any_io_executor blocking_executor;
};

enum class ServerKeyVerdict {
    // The key exchange goes on.
    trust,
    // The SSH protocol stack abandons the connection with its own unknown-key error.
    refuse,
};

// The message of the Error event sent for a host listed as revoked.
std::string revoked_host_key_message(std::uint64_t line_number);

// Decides on the key the server offers. `algorithm` is the key's name as known_hosts writes it
// ("ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"); `blob` its public key in SSH wire encoding.
// An error (an unreadable or bad known_hosts, an unanswered prompt, a failed add, a key that
// cannot be written down) fails the connection and never trusts the key.
asio::awaitable<Result<ServerKeyVerdict, SessionError>> verify_server_key(
    SshClientHandler& handler, std::string algorithm, std::vector<std::uint8_t> blob);

}  // namespace talvik::session

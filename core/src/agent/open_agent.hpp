#pragma once

// Where the agent is and how a connection to it is opened. This is the one place that knows the
// transport: here the OpenSSH agent's Unix socket named by SSH_AUTH_SOCK; on Windows the named
// pipe \\.\pipe\openssh-ssh-agent would stand behind the same open_agent().

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>

#include "agent/agent_connection.hpp"
#include "agent/protocol/agent_error.hpp"
#include "common/result.hpp"

namespace talvik::agent {

struct AgentLocation {
    std::filesystem::path socket;
};

// SSH_AUTH_SOCK, or none when it is unset or empty.
std::optional<AgentLocation> agent_location_from_environment();

// How long to wait before trying again while every connection slot of the agent is taken.
inline constexpr std::chrono::milliseconds agent_busy_wait{50};

// Connects to the agent on the caller's executor. No location gives `not_configured`; a socket
// that cannot be connected gives `unreachable` at once. While the agent's queue of pending
// connections is full the open waits agent_busy_wait and tries again, for as long as that lasts;
// cancelling the wait gives `cancelled`.
asio::awaitable<Result<AgentConnection, AgentError>> open_agent(
    std::optional<AgentLocation> location);

}  // namespace talvik::agent

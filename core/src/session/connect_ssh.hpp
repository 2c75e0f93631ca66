#pragma once

// The body of an SSH session: connection and server-key check, authentication, the terminal
// channel and its loop. Ends with success after sending the final disconnected state itself,
// or with the error that the session task reports.

#include <asio/awaitable.hpp>

#include "common/result.hpp"
#include "session/connection/client_config.hpp"
#include "session/session_error.hpp"
#include "session/ssh_session.hpp"

namespace talvik::session {

asio::awaitable<Result<void, SessionError>> connect_ssh(SessionInputs& inputs);

// The client configuration for a host: its keepalive interval, or the override when present.
ClientConfig client_config_for(const model::HostProfile& profile,
                               const std::optional<std::chrono::milliseconds>& keepalive_override);

}  // namespace talvik::session

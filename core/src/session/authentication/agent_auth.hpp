#pragma once

// Agent authentication on libssh: the agent folder's procedure, with libssh as the stack that
// sends the requests. libssh is handed the filtering proxy's socket, so each ssh_userauth_agent
// call sees exactly the one identity being offered.

#include <asio/awaitable.hpp>

#include "agent/agent_authenticate.hpp"
#include "common/result.hpp"
#include "session/authentication/auth_methods.hpp"
#include "session/authentication/ssh_authenticate.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

// The agent's identities offered in turn, the agent found through SSH_AUTH_SOCK. Ssh when the
// stack cannot go on (the connection itself is gone).
asio::awaitable<Result<agent::AgentAuthResult, SessionError>> run_agent_authentication(
    AuthContext& context);

// The `agent` way of logging in, with the user's message chosen from what the agent gave.
asio::awaitable<Result<void, SessionError>> agent_only_authenticate(AuthContext context);

// The method set as the agent procedure keeps it, by name.
MethodSet method_set_from_names(const agent::MethodSet& names);

}  // namespace talvik::session

#pragma once

// The agent protocol client: the requests authentication makes of the agent, over one
// connection. Each request waits for its reply; every reply is read strictly (messages.hpp).

#include <asio/awaitable.hpp>
#include <vector>

#include "agent/agent_connection.hpp"
#include "agent/protocol/agent_error.hpp"
#include "agent/protocol/bytes.hpp"
#include "agent/protocol/identity.hpp"
#include "agent/protocol/messages.hpp"
#include "common/result.hpp"

namespace talvik::agent {

class AgentClient {
  public:
    explicit AgentClient(AgentConnection connection) : connection_(std::move(connection)) {}

    // The identities the agent holds, in its order; certificates carry their plain key.
    asio::awaitable<Result<std::vector<Identity>, AgentError>> request_identities();

    // Asks the agent to sign `data` with the identity. An RSA identity needs a SHA-2 hash: with
    // SignatureHash::none nothing is sent and the result is `not_allowed`; for every other key the
    // hash is not used. The agent's signature must be of the algorithm asked for.
    asio::awaitable<Result<Signature, AgentError>> sign(const Identity& identity, Bytes data,
                                                        SignatureHash hash);

    // Binds the connection to an SSH session (the session-bind@openssh.com extension). True when
    // the agent accepted the binding, false when it refused it or does not know the extension.
    asio::awaitable<Result<bool, AgentError>> bind_session(const SessionBinding& binding);

    AgentConnection& connection() { return connection_; }

  private:
    AgentConnection connection_;
};

}  // namespace talvik::agent

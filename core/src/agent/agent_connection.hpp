#pragma once

// One connection to the agent: requests one after another, each waiting for its reply. Once an
// exchange has broken off (the agent went away, a reply was malformed, a wait was cancelled) the
// two sides no longer agree on where a message starts, so every later exchange fails at once.

#include <asio/awaitable.hpp>

#include "agent/framed_socket.hpp"
#include "agent/owned_fd.hpp"
#include "agent/protocol/agent_error.hpp"
#include "agent/protocol/bytes.hpp"
#include "common/result.hpp"

namespace talvik::agent {

class AgentConnection {
  public:
    explicit AgentConnection(AgentSocket socket) : socket_(std::move(socket)) {}
    AgentConnection(AgentConnection&&) noexcept = default;
    AgentConnection& operator=(AgentConnection&&) noexcept = default;

    // Sends one request body and reads the body of its reply.
    asio::awaitable<Result<Bytes, AgentError>> exchange(Bytes request);

    bool usable() const { return !broken_ && socket_.is_open(); }

    // Gives up the socket's descriptor, so that the connection can go on on another executor;
    // this object is closed afterwards. Fails with `broken` when the connection is not usable.
    Result<OwnedFd, AgentError> release();

    // Closes the socket; a pending exchange ends with `cancelled` and the object stays valid.
    void close();

  private:
    AgentSocket socket_;
    bool broken_ = false;
};

}  // namespace talvik::agent

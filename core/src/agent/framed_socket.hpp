#pragma once

// Whole agent messages over a stream socket: a 32-bit length, then the body. A length of zero or
// above max_message_length is refused before anything is allocated for it.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "agent/protocol/agent_error.hpp"
#include "agent/protocol/bytes.hpp"
#include "common/result.hpp"

namespace talvik::agent {

using AgentSocket = asio::local::stream_protocol::socket;

// The body of the next message. The peer closing the connection gives `broken`, a bad length
// `malformed`, a cancelled wait `cancelled`.
asio::awaitable<Result<Bytes, AgentError>> read_message(AgentSocket& socket);
asio::awaitable<Result<void, AgentError>> write_message(AgentSocket& socket, Bytes body);

}  // namespace talvik::agent

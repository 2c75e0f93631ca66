#pragma once

// What the filtering proxy does with each request of the SSH stack, without any input or output
// of its own, so that the decisions can be tested and fuzzed alone.
//
// The proxy stands between the stack and the real agent and shows the stack exactly one
// identity, the one being offered. It answers the request for identities itself, forwards a
// signing request to the agent only for that identity's key and only with a SHA-2 hash for an
// RSA key, checks the agent's signature before passing it on, and refuses everything else.

#include <optional>
#include <string>
#include <variant>

#include "agent/protocol/bytes.hpp"
#include "agent/protocol/identity.hpp"

namespace talvik::agent {

// Answer the stack with this body.
struct ProxyAnswer {
    Bytes body;
};

// Send this body to the agent, then answer the stack with proxy_relay_sign_reply() of the
// agent's reply.
struct ProxyForward {
    Bytes body;
    std::string expected_algorithm;
};

using ProxyStep = std::variant<ProxyAnswer, ProxyForward>;

// The step for one request body of the stack; `offered` is the identity being offered, or none.
ProxyStep proxy_step(ByteView request, const std::optional<Identity>& offered);

// The answer to the stack for the agent's reply to a forwarded signing request: the signature
// again, re-encoded from what was read, or a failure when the reply is anything else.
Bytes proxy_relay_sign_reply(ByteView agent_reply, const std::string& expected_algorithm);

}  // namespace talvik::agent

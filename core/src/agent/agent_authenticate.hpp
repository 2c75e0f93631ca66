#pragma once

// Authentication with the agent's identities: open the agent, bind the connection to the
// session when the stack gives the binding data, list the identities, then offer each in turn
// to the server, the agent signing. It never fails for want of an agent or a key: what it found
// is reported in an AgentOutcome, and the caller picks the user's message from it.
//
// The SSH stack is reached only through AgentAuthConnection, so this folder needs no SSH
// library; the session implements it on libssh (ssh_set_agent_socket, ssh_userauth_agent).

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/open_agent.hpp"
#include "agent/owned_fd.hpp"
#include "agent/protocol/identity.hpp"
#include "agent/protocol/messages.hpp"
#include "common/result.hpp"

namespace talvik::agent {

// The method names of the server's most recent failure reply.
using MethodSet = std::vector<std::string>;

// True when the set is absent or names the method.
bool methods_allow(const std::optional<MethodSet>& methods, std::string_view method);

struct Authenticated {
    friend bool operator==(const Authenticated&, const Authenticated&) = default;
};

// Why the user is not logged in.
struct AgentOutcome {
    // The method list of the last failure reply an agent identity received; absent when no
    // identity reached the server.
    std::optional<MethodSet> method_set;
    // The agent cannot be reached, or does not answer the request for its identities properly.
    bool agent_unavailable = false;
    // The agent holds no identities.
    bool agent_empty = false;
    // At least one identity was offered and did not log in.
    bool agent_key_rejected = false;
    // At least one RSA identity was skipped because the server lists only ssh-rsa.
    bool rsa_sha2_unavailable = false;

    friend bool operator==(const AgentOutcome&, const AgentOutcome&) = default;
};

using AgentAuthResult = std::variant<Authenticated, AgentOutcome>;

enum class AgentAuthErrorKind {
    // The SSH stack failed: the RSA hash could not be chosen, or the connection is gone.
    ssh,
    // The authentication was cancelled (the session's close signal).
    cancelled,
};

struct AgentAuthError {
    AgentAuthErrorKind kind;
    // The stack's message, for diagnostics only.
    std::string detail;
};

constexpr bool is_cancellation(const AgentAuthError& error) {
    return error.kind == AgentAuthErrorKind::cancelled;
}

// What became of one identity offered to the server.
enum class OfferResult {
    // The server accepted the key: the user is logged in.
    accepted,
    // The server answered with a failure reply; `methods` holds its method list.
    refused,
    // The key is RSA and the server lists only ssh-rsa: it was not offered.
    rsa_sha2_unavailable,
    // Anything else that went wrong with this identity while the connection stands (the agent
    // refused to sign, the request could not be made).
    failed,
    // The stack cannot go on: the RSA hash query failed, or the connection itself is gone. No
    // later identity could fare any better.
    connection_lost,
};

struct OfferReply {
    OfferResult result = OfferResult::failed;
    MethodSet methods;
    std::string detail;
};

// The session's SSH connection as agent authentication uses it.
class AgentAuthConnection {
  public:
    virtual ~AgentAuthConnection() = default;

    // The session-binding data of this connection, when the stack exposes it (libssh 0.10 gives
    // neither the session identifier nor the server's signature, so there it is always absent).
    virtual std::optional<SessionBinding> session_binding() = 0;

    // Makes `agent` the stack's agent for the offers that follow. A failure (the stack's
    // message) ends the authentication with `ssh`.
    virtual Result<void, std::string> use_agent_socket(OwnedFd agent) = 0;

    // Sends the publickey request for `user` with the identity's key, the agent signing; the
    // agent the stack sees lists this identity alone. The stack chooses the RSA hash.
    // `interrupt_agent` makes whatever the stack waits for from its agent fail at once (from any
    // thread); an offer whose wait is cancelled runs it before it ends.
    virtual asio::awaitable<OfferReply> offer(const Identity& identity, const std::string& user,
                                              const std::function<void()>& interrupt_agent) = 0;
};

// How long each answer of the agent is waited for (the connection, the identities, each
// signature): as long as a user has to answer a prompt, since an agent may wait for the user to
// confirm the use of a key.
inline constexpr std::chrono::seconds agent_answer_limit{120};

// Runs the whole agent authentication for `user` with the agent at `location` (usually
// agent_location_from_environment()). The agent connection and the proxy are released when it
// ends; the stack's end of the proxy, handed over by use_agent_socket(), then only sees its agent
// gone. An agent that does not let itself be reached or list its identities within
// `answer_limit` counts as unavailable; one that does not sign within it, as refusing to sign.
asio::awaitable<Result<AgentAuthResult, AgentAuthError>> agent_authenticate(
    AgentAuthConnection& connection, std::string user, std::optional<AgentLocation> location,
    std::chrono::steady_clock::duration answer_limit = agent_answer_limit);

}  // namespace talvik::agent

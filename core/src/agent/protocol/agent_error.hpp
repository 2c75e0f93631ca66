#pragma once

// Failures of talking to the agent. Every one is a value; none of them is shown to the user as
// it stands: authentication turns them into its own outcome (agent unreachable, empty, a key
// refused).

#include <string>
#include <string_view>
#include <utility>

namespace talvik::agent {

enum class AgentErrorKind {
    // No agent is named: SSH_AUTH_SOCK is unset or empty.
    not_configured,
    // The agent's socket cannot be connected: missing, not a socket, refused, access denied.
    unreachable,
    // The exchange broke off: the agent closed the connection, or reading or writing failed.
    // The connection is of no further use.
    broken,
    // The agent's reply is not one the protocol allows: too long, truncated, of the wrong type,
    // with bytes left over, or a signature of another algorithm than the one asked for. The
    // connection is of no further use.
    malformed,
    // The agent answered the request with a failure (for example a key whose use the user did
    // not confirm).
    refused,
    // A request we never send: an RSA signature without a SHA-2 hash.
    not_allowed,
    // The wait was cancelled; the connection is of no further use.
    cancelled,
};

struct AgentError {
    AgentErrorKind kind;
    // What exactly went wrong, for diagnostics only (a system error text, the offending field).
    std::string detail;

    friend bool operator==(const AgentError&, const AgentError&) = default;
};

inline AgentError agent_error(AgentErrorKind kind, std::string detail = {}) {
    return AgentError{kind, std::move(detail)};
}

// A short English text for the kind ("agent reply malformed").
std::string_view agent_error_kind_text(AgentErrorKind kind);
// The kind's text followed by ": " and the detail when there is one.
std::string agent_error_text(const AgentError& error);

// Lets the runtime's race() and with_timeout() tell a cancelled wait from a finished one.
constexpr bool is_cancellation(const AgentError& error) {
    return error.kind == AgentErrorKind::cancelled;
}

}  // namespace talvik::agent

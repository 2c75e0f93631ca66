/*
 * Turns an AgentError into a line of text, for example "agent connection broken: connection closed
 * by the peer"; without a detail the kind's text stands alone, with no colon.
 */
#include "agent/protocol/agent_error.hpp"

namespace talvik::agent {

std::string_view agent_error_kind_text(AgentErrorKind kind) {
    switch (kind) {
        case AgentErrorKind::not_configured:
            return "no agent configured";
        case AgentErrorKind::unreachable:
            return "agent unreachable";
        case AgentErrorKind::broken:
            return "agent connection broken";
        case AgentErrorKind::malformed:
            return "agent reply malformed";
        case AgentErrorKind::refused:
            return "agent refused the request";
        case AgentErrorKind::not_allowed:
            return "agent request not allowed";
        case AgentErrorKind::cancelled:
            return "agent request cancelled";
    }
    // Reached only by a value that matches none of the cases above. A new kind needs its own case,
    // or it gets this general text.
    return "agent error";
}

std::string agent_error_text(const AgentError& error) {
    std::string text(agent_error_kind_text(error.kind));
    if (!error.detail.empty()) {
        text += ": ";
        text += error.detail;
    }
    return text;
}

}  // namespace talvik::agent

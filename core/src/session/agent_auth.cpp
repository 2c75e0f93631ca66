#include "session/agent_auth.hpp"

#include <libssh/libssh.h>
#include <unistd.h>

#include <utility>

#include "agent/open_agent.hpp"
#include "agent/protocol/identity.hpp"
#include "session/auth_requests.hpp"

namespace talvik::session {
namespace {

agent::MethodSet method_names(const MethodSet& methods) {
    agent::MethodSet names;
    if (methods.publickey) {
        names.emplace_back("publickey");
    }
    if (methods.password) {
        names.emplace_back("password");
    }
    if (methods.keyboard_interactive) {
        names.emplace_back("keyboard-interactive");
    }
    return names;
}

class LibsshAgentConnection final : public agent::AgentAuthConnection {
  public:
    explicit LibsshAgentConnection(SshConnection& connection) : connection_(connection) {}

    // libssh 0.10 exposes neither the session identifier nor the server's signature.
    std::optional<agent::SessionBinding> session_binding() override { return std::nullopt; }

    Result<void, std::string> use_agent_socket(agent::OwnedFd agent) override {
        // libssh owns the descriptor from here on and closes it with the session.
        const int fd = agent.release();
        if (ssh_set_agent_socket(connection_.raw(), fd) != SSH_OK) {
            ::close(fd);
            return fail(ssh_error_text(connection_.raw()));
        }
        return {};
    }

    asio::awaitable<agent::OfferReply> offer(const agent::Identity& identity,
                                             const std::string&) override {
        ssh_session session = connection_.raw();
        const int answer = co_await connection_.drive(
            [session] { return ssh_userauth_agent(session, nullptr); }, SSH_AUTH_AGAIN);
        const bool is_rsa = agent::is_rsa_algorithm(identity.algorithm);
        AuthReply reply = read_auth_reply(connection_, answer, is_rsa);
        agent::OfferReply offered;
        offered.detail = std::move(reply.detail);
        switch (reply.kind) {
            case AuthReplyKind::success:
                offered.result = agent::OfferResult::accepted;
                break;
            case AuthReplyKind::failure:
                offered.result = agent::OfferResult::refused;
                offered.methods = method_names(reply.methods);
                break;
            case AuthReplyKind::local_rsa_refusal:
                offered.result = agent::OfferResult::rsa_sha2_unavailable;
                break;
            case AuthReplyKind::error:
                // An agent that refuses to sign looks like any other error; only a connection
                // that is gone makes every later identity pointless.
                offered.result = connection_.is_connected() ? agent::OfferResult::failed
                                                            : agent::OfferResult::connection_lost;
                break;
        }
        co_return offered;
    }

  private:
    SshConnection& connection_;
};

}  // namespace

MethodSet method_set_from_names(const agent::MethodSet& names) {
    MethodSet methods;
    for (const auto& name : names) {
        if (name == "password") {
            methods.password = true;
        } else if (name == "publickey") {
            methods.publickey = true;
        } else if (name == "keyboard-interactive") {
            methods.keyboard_interactive = true;
        }
    }
    return methods;
}

asio::awaitable<Result<agent::AgentAuthResult, SessionError>> run_agent_authentication(
    AuthContext& context) {
    LibsshAgentConnection connection(context.connection);
    auto result = co_await agent::agent_authenticate(connection, context.profile.username,
                                                     agent::agent_location_from_environment());
    if (!result) {
        co_return fail(SessionError::ssh("agent: " + result.error().detail));
    }
    co_return std::move(*result);
}

asio::awaitable<Result<void, SessionError>> agent_only_authenticate(AuthContext context) {
    auto result = co_await run_agent_authentication(context);
    if (!result) {
        co_return fail(std::move(result).error());
    }
    const auto* outcome = std::get_if<agent::AgentOutcome>(&*result);
    if (outcome == nullptr) {
        co_return Result<void, SessionError>{};
    }
    SessionErrorKind kind = SessionErrorKind::AgentRejected;
    if (outcome->agent_unavailable) {
        kind = SessionErrorKind::AgentUnavailable;
    } else if (outcome->agent_empty) {
        kind = SessionErrorKind::AgentEmpty;
    } else if (outcome->agent_key_rejected) {
        kind = SessionErrorKind::AgentRejected;
    } else if (outcome->rsa_sha2_unavailable) {
        kind = SessionErrorKind::RsaSha2Unavailable;
    }
    co_return fail(SessionError(kind));
}

}  // namespace talvik::session

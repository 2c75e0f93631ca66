#include "session/authentication/agent_auth.hpp"

#include <libssh/libssh.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include "agent/open_agent.hpp"
#include "agent/protocol/identity.hpp"
#include "runtime/own_thread.hpp"
#include "session/authentication/auth_requests.hpp"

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

    asio::awaitable<agent::OfferReply> offer(
        const agent::Identity& identity, const std::string&,
        const std::function<void()>& interrupt_agent) override {
        const int answer = co_await drive_userauth_agent(interrupt_agent);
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
    // ssh_userauth_agent() until it stops answering "again", like SshConnection::drive(). libssh
    // reads its agent's answer (a signature) with blocking reads inside the call, and an agent
    // may be slow to sign or never do so: each call runs on a thread of its own, so that no
    // worker waits in it and the session's close can still interrupt it.
    asio::awaitable<int> drive_userauth_agent(const std::function<void()>& interrupt_agent) {
        ssh_session session = connection_.raw();
        for (;;) {
            auto called = co_await runtime::run_on_own_thread(
                [session]() noexcept { return ssh_userauth_agent(session, nullptr); },
                interrupt_agent);
            if (!called) {
                co_return drive_cancelled;
            }
            if (*called != SSH_AUTH_AGAIN) {
                co_return *called;
            }
            if (connection_.transport_closed()) {
                co_return SSH_ERROR;
            }
            if (!co_await connection_.wait_socket()) {
                co_return drive_cancelled;
            }
        }
    }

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
    // The agent is given as long as a user has to answer a prompt: it may be waiting for one.
    auto result = co_await agent::agent_authenticate(connection, context.profile.username,
                                                     agent::agent_location_from_environment(),
                                                     context.prompts.answer_limit());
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

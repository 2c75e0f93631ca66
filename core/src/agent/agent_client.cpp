/*
 * Each request is encoded, exchanged over the one connection and parsed; a failed exchange returns
 * its error unchanged, before any parsing.
 */
#include "agent/agent_client.hpp"

namespace talvik::agent {

asio::awaitable<Result<std::vector<Identity>, AgentError>> AgentClient::request_identities() {
    auto reply = co_await connection_.exchange(encode_request_identities());
    if (!reply) {
        co_return fail(std::move(reply).error());
    }
    co_return parse_identities_answer(*reply);
}

asio::awaitable<Result<Signature, AgentError>> AgentClient::sign(const Identity& identity,
                                                                 Bytes data, SignatureHash hash) {
    // This name is what the reply is checked against, so it must come from the same key algorithm
    // and hash as the flags sent below.
    const auto algorithm = signature_algorithm(identity.algorithm, hash);
    if (!algorithm) {
        co_return fail(agent_error(AgentErrorKind::not_allowed,
                                   "an RSA signature needs rsa-sha2-256 or rsa-sha2-512"));
    }
    // The key is named by agent_blob, not key_blob, which holds the plain key even when the agent
    // listed a certificate.
    auto reply = co_await connection_.exchange(
        encode_sign_request(identity.agent_blob, data, sign_flags(identity.algorithm, hash)));
    if (!reply) {
        co_return fail(std::move(reply).error());
    }
    co_return parse_sign_response(*reply, *algorithm);
}

asio::awaitable<Result<bool, AgentError>> AgentClient::bind_session(const SessionBinding& binding) {
    auto reply = co_await connection_.exchange(encode_session_bind(binding));
    if (!reply) {
        co_return fail(std::move(reply).error());
    }
    // A refusal arrives here as the value false, so an error means the exchange or the reply
    // itself failed.
    co_return parse_extension_reply(*reply);
}

}  // namespace talvik::agent

/*
 * Turns one request body into either a ready answer or a body to forward, chosen by its first byte
 * and with no state kept between calls. A forwarding step carries the algorithm the agent's reply
 * must have, and the caller hands that string on to the relay function, which parses the reply
 * strictly. Refusals take the form of an ordinary failure body, so the stack gets an answer either
 * way.
 */
#include "agent/protocol/proxy_rules.hpp"

#include "agent/protocol/messages.hpp"

namespace talvik::agent {
namespace {

// The hash the stack asked for. Both flags set is read as the stronger one; no flag at all on
// an RSA key would be a SHA-1 signature, which is never made.
SignatureHash requested_hash(std::uint32_t flags) {
    if ((flags & flag_rsa_sha2_512) != 0) {
        return SignatureHash::sha512;
    }
    if ((flags & flag_rsa_sha2_256) != 0) {
        return SignatureHash::sha256;
    }
    return SignatureHash::none;
}

ProxyStep sign_step(ByteView request, const std::optional<Identity>& offered) {
    auto parsed = parse_sign_request(request);
    if (!parsed || !offered || !same_bytes(parsed->key_blob, offered->key_blob)) {
        return ProxyAnswer{encode_failure()};
    }
    const SignatureHash hash = requested_hash(parsed->flags);
    // The offered identity's algorithm decides here, so an RSA key with flags 0 gives no algorithm
    // and is refused.
    auto algorithm = signature_algorithm(offered->algorithm, hash);
    if (!algorithm) {
        return ProxyAnswer{encode_failure()};
    }
    // The flags are rebuilt from the chosen hash, so other bits the stack set never reach the
    // agent.
    return ProxyForward{encode_sign_request(offered->agent_blob, parsed->data,
                                            sign_flags(offered->algorithm, hash)),
                        std::move(*algorithm)};
}

}  // namespace

ProxyStep proxy_step(ByteView request, const std::optional<Identity>& offered) {
    if (request.empty()) {
        return ProxyAnswer{encode_failure()};
    }
    switch (request[0]) {
        case message::request_identities:
            if (request.size() != 1) {
                return ProxyAnswer{encode_failure()};
            }
            return ProxyAnswer{encode_identities_answer(offered ? std::vector<Identity>{*offered}
                                                                : std::vector<Identity>{})};
        case message::sign_request:
            return sign_step(request, offered);
        default:
            return ProxyAnswer{encode_failure()};
    }
}

Bytes proxy_relay_sign_reply(ByteView agent_reply, const std::string& expected_algorithm) {
    auto signature = parse_sign_response(agent_reply, expected_algorithm);
    if (!signature) {
        return encode_failure();
    }
    return encode_sign_response(*signature);
}

}  // namespace talvik::agent

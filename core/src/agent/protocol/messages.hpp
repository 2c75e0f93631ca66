#pragma once

// The messages of the OpenSSH agent protocol (draft-miller-ssh-agent) that this client sends and
// reads. A message travels as a frame: a 32-bit length, then that many bytes of body, whose first
// byte is the message type. Every reader here is strict: it accepts exactly the layout the
// protocol gives, bounded by max_message_length, with nothing left over.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/protocol/agent_error.hpp"
#include "agent/protocol/bytes.hpp"
#include "agent/protocol/identity.hpp"
#include "common/result.hpp"

namespace talvik::agent {

namespace message {
inline constexpr std::uint8_t failure = 5;
inline constexpr std::uint8_t success = 6;
inline constexpr std::uint8_t request_identities = 11;
inline constexpr std::uint8_t identities_answer = 12;
inline constexpr std::uint8_t sign_request = 13;
inline constexpr std::uint8_t sign_response = 14;
inline constexpr std::uint8_t extension = 27;
inline constexpr std::uint8_t extension_failure = 28;
}  // namespace message

// OpenSSH's own bound on one message; a longer frame is refused before anything is allocated.
inline constexpr std::uint32_t max_message_length = 256 * 1024;
// OpenSSH's bound on the identities of one answer.
inline constexpr std::uint32_t max_identities = 2048;
inline constexpr std::size_t frame_header_size = 4;

// Flags of a signing request choosing the hash of an RSA signature (RFC 8332).
inline constexpr std::uint32_t flag_rsa_sha2_256 = 2;
inline constexpr std::uint32_t flag_rsa_sha2_512 = 4;

inline constexpr std::string_view session_bind_extension = "session-bind@openssh.com";

// The hash of a signature. Only RSA keys take one; every other key signs with its own algorithm.
enum class SignatureHash { none, sha256, sha512 };

// What the agent returned for a signing request.
struct Signature {
    // "ssh-ed25519", "rsa-sha2-256", ...
    std::string algorithm;
    // The whole signature blob as the SSH protocol carries it (algorithm name, signature bytes,
    // and for security keys their flags and counter).
    Bytes blob;
    // The signature bytes alone (for ECDSA the encoded r and s).
    Bytes raw;

    friend bool operator==(const Signature&, const Signature&) = default;
};

// The session-binding data of one connection (PROTOCOL.agent): the server's host key, the
// session identifier, the server's signature of that identifier, and whether the connection is
// a forwarding one.
struct SessionBinding {
    Bytes host_key;
    Bytes session_id;
    Bytes signature;
    bool forwarding = false;
};

// The length of the body that follows a frame header; fails with `malformed` for an empty body or
// one longer than max_message_length.
Result<std::uint32_t, AgentError> frame_body_length(
    std::span<const std::uint8_t, frame_header_size> header);
// A body with its length in front.
Bytes frame(ByteView body);

// The signature algorithm a key signs with for a hash; absent for an RSA key without a SHA-2
// hash, which is never asked for.
std::optional<std::string> signature_algorithm(std::string_view key_algorithm, SignatureHash hash);
std::uint32_t sign_flags(std::string_view key_algorithm, SignatureHash hash);

// Request bodies.
Bytes encode_request_identities();
Bytes encode_sign_request(ByteView agent_blob, ByteView data, std::uint32_t flags);
Bytes encode_session_bind(const SessionBinding& binding);
// Reply bodies, as the proxy answers the stack.
Bytes encode_identities_answer(const std::vector<Identity>& identities);
Bytes encode_sign_response(const Signature& signature);
Bytes encode_failure();

// Reply readers. A failure reply gives `refused`; any other unexpected content `malformed`.
Result<std::vector<Identity>, AgentError> parse_identities_answer(ByteView body);
// The signature must be of exactly `expected_algorithm`.
Result<Signature, AgentError> parse_sign_response(ByteView body,
                                                  std::string_view expected_algorithm);
// A reply to an extension request: true for success, false when the agent failed it or does not
// know the extension.
Result<bool, AgentError> parse_extension_reply(ByteView body);
// A signature blob on its own (algorithm name, bytes, and the extra fields of a security key).
Result<Signature, AgentError> parse_signature_blob(ByteView blob);

// A signing request as the stack sends it.
struct SignRequest {
    Bytes key_blob;
    Bytes data;
    std::uint32_t flags = 0;
};
Result<SignRequest, AgentError> parse_sign_request(ByteView body);

}  // namespace talvik::agent

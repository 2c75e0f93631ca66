/*
 * Encodes and parses the bodies of agent messages, for the client side that talks to the agent and
 * for the proxy side that plays one. Encoders put a type byte first and append the fields in wire
 * order. Parsers check that byte through body_of_type(), read the fields through a WireReader and
 * accept a body only when nothing is left over. Parsed results own copies of their bytes, so they
 * outlive the body they came from. The outer length is handled apart, by frame() and
 * frame_body_length().
 */
#include "agent/protocol/messages.hpp"

#include <utility>

#include "agent/protocol/wire.hpp"

namespace talvik::agent {
namespace {

AgentError malformed(std::string detail) {
    return agent_error(AgentErrorKind::malformed, std::move(detail));
}

// Security keys append their flags byte and counter to the signature.
bool is_security_key_algorithm(std::string_view algorithm) {
    return algorithm.starts_with("sk-");
}

// On success the returned reader already stands behind the type byte, so callers go straight on to
// the first field.
Result<WireReader, AgentError> body_of_type(ByteView body, std::uint8_t expected) {
    WireReader reader(body);
    const auto type = reader.byte();
    if (!type) {
        return fail(malformed("empty reply"));
    }
    if (*type == expected) {
        return reader;
    }
    // Only a failure of exactly one byte is a refusal; with bytes after it the reply is malformed.
    if (*type == message::failure && body.size() == 1) {
        return fail(agent_error(AgentErrorKind::refused));
    }
    return fail(malformed("reply of type " + std::to_string(*type) + " where " +
                          std::to_string(expected) + " was expected"));
}

Result<Identity, AgentError> read_identity(WireReader& reader) {
    const auto blob = reader.string();
    // The comment is read only after the blob was, since the two lengths follow each other on the
    // wire.
    const auto comment = blob ? reader.string() : std::nullopt;
    if (!blob || !comment) {
        return fail(malformed("identity runs past the end of the reply"));
    }
    return identity_from_blob(*blob, as_text(*comment));
}

}  // namespace

Result<std::uint32_t, AgentError> frame_body_length(
    std::span<const std::uint8_t, frame_header_size> header) {
    WireReader reader(header);
    // The header's size is fixed by its type and holds the whole 32-bit length, so this read has a
    // value to dereference.
    const std::uint32_t length = *reader.u32();
    if (length == 0) {
        return fail(malformed("empty message"));
    }
    if (length > max_message_length) {
        return fail(malformed("message of " + std::to_string(length) + " bytes is too long"));
    }
    return length;
}

Bytes frame(ByteView body) {
    // A frame has the layout of a wire string: a body of one byte goes out as 00 00 00 01 and then
    // that byte.
    return WireWriter().string(body).bytes();
}

// Names the algorithm the signature must carry and has to agree with sign_flags(): "ssh-rsa" with
// sha512 gives "rsa-sha2-512" here and flag_rsa_sha2_512 there. Other keys ignore the hash and
// sign under their own name.
std::optional<std::string> signature_algorithm(std::string_view key_algorithm, SignatureHash hash) {
    if (!is_rsa_algorithm(key_algorithm)) {
        return std::string(key_algorithm);
    }
    switch (hash) {
        case SignatureHash::sha256:
            return std::string("rsa-sha2-256");
        case SignatureHash::sha512:
            return std::string("rsa-sha2-512");
        case SignatureHash::none:
            break;
    }
    // An RSA key without a SHA-2 hash has no permitted algorithm, so the caller gets none.
    return std::nullopt;
}

std::uint32_t sign_flags(std::string_view key_algorithm, SignatureHash hash) {
    if (!is_rsa_algorithm(key_algorithm)) {
        return 0;
    }
    switch (hash) {
        case SignatureHash::sha256:
            return flag_rsa_sha2_256;
        case SignatureHash::sha512:
            return flag_rsa_sha2_512;
        case SignatureHash::none:
            break;
    }
    // Zero is also the normal value for keys other than RSA, so it does not reveal a missing hash;
    // the empty result of signature_algorithm() does.
    return 0;
}

Bytes encode_request_identities() {
    return {message::request_identities};
}

// The key must be named by the blob the agent listed, which for a certificate is the certificate
// and not the plain key.
Bytes encode_sign_request(ByteView agent_blob, ByteView data, std::uint32_t flags) {
    return WireWriter()
        .byte(message::sign_request)
        .string(agent_blob)
        .string(data)
        .u32(flags)
        .bytes();
}

Bytes encode_session_bind(const SessionBinding& binding) {
    return WireWriter()
        .byte(message::extension)
        .string(session_bind_extension)
        .string(binding.host_key)
        .string(binding.session_id)
        .string(binding.signature)
        .byte(binding.forwarding ? 1 : 0)
        .bytes();
}

Bytes encode_identities_answer(const std::vector<Identity>& identities) {
    WireWriter writer;
    writer.byte(message::identities_answer).u32(static_cast<std::uint32_t>(identities.size()));
    for (const auto& identity : identities) {
        // Lists the plain key even for a certificate, so a client of this answer names key_blob,
        // not agent_blob, when it asks for a signature.
        writer.string(identity.key_blob).string(identity.comment);
    }
    return std::move(writer).bytes();
}

Bytes encode_sign_response(const Signature& signature) {
    // The blob already contains the algorithm name and the raw signature, so it is wrapped once as
    // a single string.
    return WireWriter().byte(message::sign_response).string(signature.blob).bytes();
}

Bytes encode_failure() {
    return {message::failure};
}

// One identity that does not parse fails the whole answer; no partial list is returned.
Result<std::vector<Identity>, AgentError> parse_identities_answer(ByteView body) {
    auto reader = body_of_type(body, message::identities_answer);
    if (!reader) {
        return fail(std::move(reader).error());
    }
    const auto count = reader->u32();
    if (!count) {
        return fail(malformed("identity count missing"));
    }
    if (*count > max_identities) {
        return fail(malformed(std::to_string(*count) + " identities are too many"));
    }
    // Each identity takes at least its two lengths: a count the reply cannot hold is refused
    // before anything is reserved for it.
    if (*count > reader->remaining() / 8) {
        // With 20 bytes left at most 20 / 8 = 2 identities fit, so a count of 3 ends here.
        return fail(malformed("identity count exceeds the reply"));
    }
    std::vector<Identity> identities;
    identities.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto identity = read_identity(*reader);
        if (!identity) {
            return fail(std::move(identity).error());
        }
        identities.push_back(std::move(*identity));
    }
    if (!reader->at_end()) {
        return fail(malformed("bytes left after the identities"));
    }
    return identities;
}

Result<Signature, AgentError> parse_signature_blob(ByteView blob) {
    WireReader reader(blob);
    // blob_algorithm() reads through a reader of its own, so the local reader still stands at the
    // start and has to step over the name before it reaches the raw signature.
    const auto algorithm = blob_algorithm(blob);
    (void)reader.string();
    const auto raw = reader.string();
    if (!algorithm || !raw || raw->empty()) {
        return fail(malformed("signature does not parse"));
    }
    // Reads five more bytes, one of flags and four of counter. For other algorithms such bytes
    // stay unread and fail the at_end() check below.
    if (is_security_key_algorithm(*algorithm) && !(reader.byte() && reader.u32())) {
        return fail(malformed("security-key signature without flags and counter"));
    }
    if (!reader.at_end()) {
        return fail(malformed("bytes left after the signature"));
    }
    // The blob is kept whole, with any flags and counter, while raw holds just the inner signature
    // string.
    return Signature{*algorithm, Bytes(blob.begin(), blob.end()), Bytes(raw->begin(), raw->end())};
}

Result<Signature, AgentError> parse_sign_response(ByteView body,
                                                  std::string_view expected_algorithm) {
    auto reader = body_of_type(body, message::sign_response);
    if (!reader) {
        return fail(std::move(reader).error());
    }
    const auto blob = reader->string();
    // Nothing may follow the outer string; parse_signature_blob() then makes the same check inside
    // it.
    if (!blob || !reader->at_end()) {
        return fail(malformed("sign response does not parse"));
    }
    auto signature = parse_signature_blob(*blob);
    if (!signature) {
        return signature;
    }
    // The agent picks the algorithm itself, so its choice is compared with the one asked for: an
    // "ssh-rsa" signature is turned down where "rsa-sha2-256" was expected.
    if (signature->algorithm != expected_algorithm) {
        return fail(malformed("signature " + signature->algorithm + " where " +
                              std::string(expected_algorithm) + " was asked for"));
    }
    return signature;
}

// False is a regular answer, meaning that the agent declined the extension or does not know it; an
// error means that the reply itself was unreadable.
Result<bool, AgentError> parse_extension_reply(ByteView body) {
    if (body.size() == 1) {
        switch (body[0]) {
            case message::success:
                return true;
            case message::failure:
            case message::extension_failure:
                return false;
            default:
                break;
        }
    }
    return fail(malformed("extension reply does not parse"));
}

Result<SignRequest, AgentError> parse_sign_request(ByteView body) {
    auto reader = body_of_type(body, message::sign_request);
    if (!reader) {
        return fail(std::move(reader).error());
    }
    // Each read depends on the one before, so flags holding a value proves that key and data hold
    // theirs, and the single test below covers all three.
    const auto key = reader->string();
    const auto data = key ? reader->string() : std::nullopt;
    const auto flags = data ? reader->u32() : std::nullopt;
    if (!flags || !reader->at_end()) {
        return fail(malformed("sign request does not parse"));
    }
    return SignRequest{Bytes(key->begin(), key->end()), Bytes(data->begin(), data->end()), *flags};
}

}  // namespace talvik::agent

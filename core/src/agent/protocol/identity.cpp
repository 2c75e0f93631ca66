/*
 * Builds an Identity from a key blob listed by the agent. The algorithm name at the front of the
 * blob is looked up in a table of certificate kinds. On a match the certificate is walked field by
 * field and its key fields are rewritten as a plain key blob; otherwise the blob serves unchanged
 * as both key_blob and agent_blob.
 */
#include "agent/protocol/identity.hpp"

#include <array>
#include <cstddef>

#include "agent/protocol/wire.hpp"

namespace talvik::agent {
namespace {

constexpr std::size_t max_algorithm_length = 64;

// The OpenSSH certificate kinds (PROTOCOL.certkeys): the plain key's name and how many strings
// (mpints count as strings on the wire) make up the key between the nonce and the serial.
struct CertificateKind {
    std::string_view certificate;
    std::string_view plain;
    int key_fields;
};

// A wrong field count shifts every later read. An RSA key has two fields, e and n; an sk-ecdsa key
// has three, the curve, the point and the application.
constexpr std::array<CertificateKind, 8> certificate_kinds{{
    {"ssh-rsa-cert-v01@openssh.com", "ssh-rsa", 2},
    {"ssh-dss-cert-v01@openssh.com", "ssh-dss", 4},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256", 2},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384", 2},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521", 2},
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519", 1},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com", 3},
    {"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com", 2},
}};

// Returns a pointer into the static table, or null for a plain key and for a kind that is not
// listed.
const CertificateKind* certificate_kind(std::string_view algorithm) {
    for (const auto& kind : certificate_kinds) {
        if (kind.certificate == algorithm) {
            return &kind;
        }
    }
    return nullptr;
}

bool is_printable_ascii(std::string_view text) {
    for (const char c : text) {
        // The range leaves out the space (0x20) and DEL (0x7f). Bytes from 0x80 up fail whether
        // char is signed, which makes them negative, or unsigned.
        if (c < 0x21 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

// Everything after the key: serial, type, key id, principals, validity, critical options,
// extensions, reserved, signature key, signature; and nothing after that.
bool rest_of_certificate_reads(WireReader& reader) {
    // The reads run from left to right and stop at the first that fails, so their order here must
    // be the order on the wire.
    return reader.u64() && reader.u32() && reader.string() && reader.string() && reader.u64() &&
           reader.u64() && reader.string() && reader.string() && reader.string() &&
           reader.string() && reader.string() && reader.at_end();
}

// Copies the key fields behind the plain name and drops the rest. An ssh-ed25519 certificate
// yields the string "ssh-ed25519" and the 32-byte key, each behind a 4-byte length: 4 + 11 + 4 +
// 32 = 51 bytes.
Result<Bytes, AgentError> plain_key_of(ByteView certificate, const CertificateKind& kind) {
    WireReader reader(certificate);
    (void)reader.string();  // the algorithm name, already read
    WireWriter plain;
    plain.string(kind.plain);
    bool readable = reader.string().has_value();  // the nonce
    for (int field = 0; readable && field < kind.key_fields; ++field) {
        const auto value = reader.string();
        readable = value.has_value();
        if (readable) {
            plain.string(*value);
        }
    }
    // The remaining fields are read only to check the structure; the certificate's signature is
    // not verified here.
    if (!readable || !rest_of_certificate_reads(reader)) {
        return fail(
            agent_error(AgentErrorKind::malformed,
                        "certificate " + std::string(kind.certificate) + " does not parse"));
    }
    return std::move(plain).bytes();
}

}  // namespace

bool is_rsa_algorithm(std::string_view algorithm) {
    // A substring match, so "ssh-rsa", "rsa-sha2-256" and the RSA certificate name all count.
    return algorithm.find("rsa") != std::string_view::npos;
}

std::optional<std::string> blob_algorithm(ByteView blob) {
    WireReader reader(blob);
    const auto name = reader.string();
    // The checks run in this order because name may be dereferenced only once it is known to hold
    // a value.
    if (!name || name->empty() || name->size() > max_algorithm_length ||
        !is_printable_ascii(as_text(*name))) {
        return std::nullopt;
    }
    return std::string(as_text(*name));
}

Result<Identity, AgentError> identity_from_blob(ByteView blob, std::string_view comment) {
    auto algorithm = blob_algorithm(blob);
    if (!algorithm) {
        return fail(agent_error(AgentErrorKind::malformed, "key without an algorithm name"));
    }
    Identity identity;
    identity.agent_blob.assign(blob.begin(), blob.end());
    identity.comment = std::string(comment);
    if (const auto* kind = certificate_kind(*algorithm)) {
        auto plain = plain_key_of(blob, *kind);
        if (!plain) {
            return fail(std::move(plain).error());
        }
        identity.key_blob = std::move(*plain);
        identity.algorithm = std::string(kind->plain);
    } else {
        // Equal blobs are what makes is_certificate() return false, and a certificate of an
        // unlisted kind also ends up here.
        identity.key_blob = identity.agent_blob;
        identity.algorithm = std::move(*algorithm);
    }
    return identity;
}

}  // namespace talvik::agent

#pragma once

// An identity the agent holds: a public key or a certificate, with its comment.

#include <optional>
#include <string>
#include <string_view>

#include "agent/protocol/agent_error.hpp"
#include "agent/protocol/bytes.hpp"
#include "common/result.hpp"

namespace talvik::agent {

struct Identity {
    // The public key as it is offered to servers. For a certificate this is the certified key
    // itself, in its plain form: servers are offered the key, not the certificate.
    Bytes key_blob;
    // The blob the agent listed, by which it knows the identity (the certificate itself for a
    // certificate; the same as key_blob otherwise). Signing requests name this one.
    Bytes agent_blob;
    // The algorithm name of key_blob: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string algorithm;
    // The agent's comment on the identity; never used for any decision.
    std::string comment;

    bool is_certificate() const { return !same_bytes(key_blob, agent_blob); }

    friend bool operator==(const Identity&, const Identity&) = default;
};

// True when the algorithm name is that of an RSA key: signatures with it need a SHA-2 hash.
bool is_rsa_algorithm(std::string_view algorithm);

// Makes the identity for a blob the agent listed: reads its algorithm name and, for an OpenSSH
// certificate of a known kind, takes out the certified key. Fails with `malformed` when the blob
// has no readable algorithm name or a certificate of a known kind does not parse; a certificate
// of a kind we do not know is kept as it stands.
Result<Identity, AgentError> identity_from_blob(ByteView blob, std::string_view comment);

// The algorithm name at the start of a key or signature blob: a string of 1 to 64 printable
// ASCII characters.
std::optional<std::string> blob_algorithm(ByteView blob);

}  // namespace talvik::agent

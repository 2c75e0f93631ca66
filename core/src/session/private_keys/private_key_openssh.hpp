#pragma once

// OpenSSH's own private-key format ("openssh-key-v1"): a look at a file's header before libssh
// reads it, and the building of such a file in memory for keys read from other formats.

#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "session/private_keys/private_key.hpp"
#include "session/private_keys/private_key_bytes.hpp"

namespace talvik::session::key_format {

inline constexpr std::string_view openssh_begin_line = "-----BEGIN OPENSSH PRIVATE KEY-----";
inline constexpr std::string_view openssh_end_line = "-----END OPENSSH PRIVATE KEY-----";

// Each bcrypt round takes some milliseconds; a file asking for millions would hold the reader
// for hours. ssh-keygen uses 16 unless told otherwise.
inline constexpr std::uint32_t max_bcrypt_rounds = 1024;

struct OpensshKeyInfo {
    bool encrypted = false;
};

// Checks the structure of a file that begins with the BEGIN line, up to the encrypted part:
// Corrupt when it does not hold together, Unsupported for a cipher or key derivation that is
// not read (libssh 0.10 crashes on the AEAD ciphers ssh-keygen can write), more bcrypt rounds
// than the limit, or a key type other than Ed25519, ECDSA on the NIST curves and RSA.
Result<OpensshKeyInfo, PrivateKeyError> inspect_openssh_key(std::string_view text);

// The text of an unencrypted OpenSSH key file holding one key, NUL-terminated for libssh.
// `private_fields` are the key's own fields of the private section (its type name first).
SecretBytes openssh_key_text(Bytes public_blob, Bytes private_fields, std::string_view comment);

// The same for an Ed25519 key from its 32-byte seed and 32-byte public key.
SecretBytes ed25519_key_text(Bytes seed, Bytes public_key, std::string_view comment);

}  // namespace talvik::session::key_format

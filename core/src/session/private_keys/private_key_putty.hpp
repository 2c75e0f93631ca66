#pragma once

// PuTTY's private-key files, versions 2 and 3, plain or encrypted with aes256-cbc. Version 2
// derives the cipher and MAC keys from the passphrase with SHA-1 and checks the file with
// HMAC-SHA1; version 3 derives them with Argon2 and checks with HMAC-SHA256. The MAC covers the
// algorithm, encryption, comment and both key blobs, so it is checked before the private blob
// is trusted. The key then goes to libssh in OpenSSH's format, built in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "session/private_keys/private_key.hpp"
#include "session/private_keys/private_key_bytes.hpp"

namespace talvik::session::key_format {

inline constexpr std::string_view putty_key_prefix = "PuTTY-User-Key-File-";

// Argon2's cost is in the file, so a hostile or damaged file could ask for any amount of memory
// and time. PuTTY writes 8 MiB, one lane and as many passes as take about a tenth of a second,
// far below these; a file beyond them is Unsupported. Memory is in KiB; the cost is memory
// times passes, about a second of work.
inline constexpr std::uint32_t max_argon2_memory_kib = 1024 * 1024;
inline constexpr std::uint64_t max_argon2_cost = std::uint64_t{1} << 21;
inline constexpr std::uint32_t max_argon2_parallelism = 16;
inline constexpr std::size_t max_argon2_salt_size = 1024;

enum class Argon2Flavour : std::uint8_t { Argon2d, Argon2i, Argon2id };

struct Argon2Parameters {
    Argon2Flavour flavour = Argon2Flavour::Argon2id;
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 0;
    std::vector<std::uint8_t> salt;
};

// A PuTTY key file as written, nothing checked beyond its layout.
struct PuttyKeyFile {
    int version = 0;
    std::string algorithm;
    // "none" or "aes256-cbc".
    std::string encryption;
    std::string comment;
    std::vector<std::uint8_t> public_blob;
    // As in the file: encrypted when `encryption` is not "none".
    SecretBytes private_blob;
    // Version 3, encrypted.
    std::optional<Argon2Parameters> argon2;
    std::vector<std::uint8_t> mac;

    bool encrypted() const { return encryption != "none"; }
};

// Corrupt for a broken layout, Unsupported for another version, key type, cipher or key
// derivation, or Argon2 parameters beyond the limits above.
Result<PuttyKeyFile, PrivateKeyError> parse_putty_key_file(std::string_view text);

// The private blob in plain (padding included), once the MAC matches. A mismatch is
// WrongPassphrase for an encrypted file and Corrupt otherwise. `passphrase` may be null only
// for a file that is not encrypted.
Result<SecretBytes, PrivateKeyError> unlock_putty_key(const PuttyKeyFile& file,
                                                      const SecretString* passphrase);

// The NUL-terminated OpenSSH key text for an algorithm's public and plain private blobs.
// `padded`: the private blob may end with fewer than 16 bytes of cipher padding.
Result<SecretBytes, PrivateKeyError> putty_blobs_to_openssh(std::string_view algorithm,
                                                            Bytes public_blob, Bytes private_blob,
                                                            bool padded, std::string_view comment);

// All of the above: the text of a PuTTY key file to the same key in OpenSSH's format.
// PassphraseRequired for an encrypted file when `passphrase` is null.
Result<SecretBytes, PrivateKeyError> convert_putty_key(std::string_view text,
                                                       const SecretString* passphrase);

}  // namespace talvik::session::key_format

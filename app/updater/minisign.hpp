#pragma once

// minisign public keys and signatures, checked with libsodium.
//
// A public key is the two-line text "untrusted comment: ..." and Base64 of "Ed" + 8-byte key id
// + 32-byte Ed25519 key; the updater's setting holds that whole text in Base64 once more.
// A signature file is four lines: an untrusted comment, Base64 of the algorithm ("ED": the
// signature covers the BLAKE2b-512 hash of the file; legacy "Ed": the file itself) + key id +
// 64-byte signature, "trusted comment: " with its text, and Base64 of the global signature over
// the signature bytes followed by the trusted comment's text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updater/update_error.hpp"

namespace talvik::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { prehashed, legacy };

struct MinisignSignature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// `encoded`: Base64 of the public-key text, as the updater setting holds it.
Result<MinisignPublicKey, UpdateError> parse_public_key(std::string_view encoded);

// `text`: the signature file's text.
Result<MinisignSignature, UpdateError> parse_signature(std::string_view text);

// Key id first, then the signature over the file, then the global signature over the trusted
// comment; every failure is a signature error.
Result<void, UpdateError> verify_signature(const MinisignPublicKey& key,
                                           const MinisignSignature& signature,
                                           std::string_view file);

// The key id as minisign prints it (16 upper-case hex digits, last byte first).
std::string key_id_text(const KeyId& key_id);

// Strict Base64 (standard alphabet, padded); no value for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace talvik::updater

/*
 * Decodes minisign keys and signatures and checks a package against them. Both parsers split their
 * text into lines, decode the Base64 ones and cut the resulting bytes at fixed offsets, after
 * checking the exact length. verify_signature then works on the parsed structures alone and needs
 * both of them complete. decode_base64 and verify_signature each make sure that libsodium is
 * initialised, so callers need no set-up call of their own.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace talvik::updater {
namespace {

// The trailing space belongs to both prefixes. For the trusted one it matters twice: its length
// also decides where the signed comment text begins.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The lines of a text, each without its "\n" (and a "\r" before it); a final newline ends the
// last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's buffer, which must outlive them. "a\r\nb\n" gives "a" and
    // "b"; an empty line in the middle is kept and counts towards the number of lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without a newline `end` is npos, and `end + 1` would wrap round to 0 and never shorten
        // the text.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The call returns 0 the first time, 1 when the library is already initialised and -1 on failure,
// hence the test for not negative.
bool sodium_ready() {
    // sodium_init is safe to call from any thread, any number of times.
    return ::sodium_init() >= 0;
}

// The length comes from the destination array and `from` is not checked against it, so callers
// must have made sure that it holds at least N bytes.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

const std::uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // Room for whole groups of four characters plus one partial group: 8 characters get 8 / 4 * 3
    // + 3 = 9 bytes, though they decode to 6 at most. The real length is set afterwards.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are given to ignore, so a space or newline stops the decoder. When `end` is
    // passed, stopping early is not reported as an error: "AAAA BBBB" would succeed with the first
    // group alone, which is why `end` must also have reached the end of the text.
    if (::sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                            text.data(), text.size(), nullptr, &length, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::string key_id_text(const KeyId& key_id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Walks from the last byte to the first, high half of each byte before the low: bytes 01 02
    // ... 08 come out as "0807060504030201".
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        text += digits[*byte >> 4];
        text += digits[*byte & 0x0F];
    }
    return text;
}

// Two layers of Base64 come off here: the outer one around the whole text, then the one on its
// second line. The first line's comment is checked for its prefix and otherwise dropped.
Result<MinisignPublicKey, UpdateError> parse_public_key(std::string_view encoded) {
    const std::optional<std::string> text = decode_base64(encoded);
    if (!text) return fail(signature_error("the public key setting is not Base64"));
    const std::vector<std::string_view> lines = lines_of(*text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
        return fail(signature_error("the public key is not a minisign public key"));
    }
    const std::optional<std::string> blob = decode_base64(lines[1]);
    // Exactly 42 bytes: algorithm at 0, key id at 2, key at 10. The fixed offsets below rely on
    // this check.
    if (!blob || blob->size() != 2 + 8 + 32) {
        return fail(signature_error("the public key is not a minisign public key"));
    }
    if (blob->substr(0, 2) != "Ed") {
        return fail(signature_error("the public key is not an Ed25519 minisign key"));
    }
    MinisignPublicKey key;
    copy_bytes(std::string_view(*blob).substr(2, 8), key.key_id);
    copy_bytes(std::string_view(*blob).substr(10, 32), key.key);
    return key;
}

// Takes the four-line text itself; unlike parse_public_key it removes no outer Base64, so the
// caller must have done that.
Result<MinisignSignature, UpdateError> parse_signature(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return fail(signature_error("the signature is not a minisign signature file"));
    }
    const std::optional<std::string> blob = decode_base64(lines[1]);
    // Exactly 74 bytes, with the signature from offset 10 to the end.
    if (!blob || blob->size() != 2 + 8 + 64) {
        return fail(signature_error("the signature line is malformed"));
    }
    MinisignSignature signature;
    // Only the case of the second letter tells the two apart, so the comparison must stay
    // case-sensitive.
    const std::string_view algorithm = std::string_view(*blob).substr(0, 2);
    if (algorithm == "ED") {
        signature.algorithm = SignatureAlgorithm::prehashed;
    } else if (algorithm == "Ed") {
        signature.algorithm = SignatureAlgorithm::legacy;
    } else {
        return fail(signature_error("the signature algorithm is not Ed25519"));
    }
    copy_bytes(std::string_view(*blob).substr(2, 8), signature.key_id);
    copy_bytes(std::string_view(*blob).substr(10, 64), signature.signature);
    // Kept byte for byte, trailing spaces included, since the global signature covers this text;
    // trimming it would make a valid signature fail.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    const std::optional<std::string> global = decode_base64(lines[3]);
    if (!global || global->size() != 64) {
        return fail(signature_error("the global signature line is malformed"));
    }
    copy_bytes(*global, signature.global_signature);
    return signature;
}

Result<void, UpdateError> verify_signature(const MinisignPublicKey& key,
                                           const MinisignSignature& signature,
                                           std::string_view file) {
    if (!sodium_ready()) return fail(signature_error("libsodium could not be initialised"));
    // Comparing ids proves nothing about the package, but it lets a package signed with a
    // different key be reported by both key ids instead of as a plain mismatch.
    if (signature.key_id != key.key_id) {
        return fail(signature_error("the package was signed with key " +
                                    key_id_text(signature.key_id) + ", not with the trusted key " +
                                    key_id_text(key.key_id)));
    }

    std::string_view signed_message = file;
    // Declared outside the branch because signed_message may end up pointing into it and is read
    // after the branch ends.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    if (signature.algorithm == SignatureAlgorithm::prehashed) {
        static_assert(crypto_generichash_BYTES_MAX == 64);
        ::crypto_generichash(hash.data(), hash.size(), bytes_of(file), file.size(), nullptr, 0);
        signed_message = std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
    }
    if (::crypto_sign_verify_detached(signature.signature.data(), bytes_of(signed_message),
                                      signed_message.size(), key.key.data()) != 0) {
        return fail(signature_error("the package does not match its signature"));
    }

    // Built with an explicit length, as the signature bytes may include zeros. Having them in
    // front ties the comment to this one signature: a comment with its global signature cannot be
    // moved to another package's signature.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                               signature.signature.size());
    global_message += signature.trusted_comment;
    if (::crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(global_message),
                                      global_message.size(), key.key.data()) != 0) {
        return fail(signature_error("the trusted comment does not match its global signature"));
    }
    return {};
}

}  // namespace talvik::updater

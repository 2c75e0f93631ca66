/*
 * Wraps OpenSSL's one-shot digest calls so that a result is either a full fixed-size array or
 * nothing. Both hash functions check the length the library reports against the array size as well
 * as the call's own result.
 */
#include "known_hosts/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <limits>

namespace talvik::known_hosts {

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

std::optional<Sha1Digest> hmac_sha1(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> message) {
    Sha1Digest digest{};
    unsigned int length = 0;
    // HMAC() takes the key length as an int, so a longer key must be refused before the cast
    // below.
    if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    // HMAC() wants non-null pointers even for empty inputs.
    static constexpr std::uint8_t nothing = 0;
    const std::uint8_t* key_data = key.empty() ? &nothing : key.data();
    const std::uint8_t* message_data = message.empty() ? &nothing : message.data();
    if (HMAC(EVP_sha1(), key_data, static_cast<int>(key.size()), message_data, message.size(),
             digest.data(), &length) == nullptr ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

bool digests_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The sizes are compared first, because CRYPTO_memcmp reads a.size() bytes from both spans.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace talvik::known_hosts

#include "rdp/session/certificates/rdp_fingerprint.hpp"

#include <openssl/evp.h>

#include <array>

namespace talvik::rdp {

std::optional<std::string> cert_fingerprint_sha256(std::span<const std::uint8_t> der) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    // 32 bytes are 44 base64 characters, the last of them one "=" of fill, plus the NUL.
    std::array<unsigned char, 45> encoded{};
    const int written = EVP_EncodeBlock(encoded.data(), digest.data(), length);
    if (written != 44) return std::nullopt;
    std::string text = "SHA256:";
    text.append(reinterpret_cast<const char*>(encoded.data()), 43);
    return text;
}

}  // namespace talvik::rdp

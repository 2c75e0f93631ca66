#pragma once

// The text by which a server certificate is pinned and shown to the user.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace talvik::rdp {

// "SHA256:" followed by the unpadded standard base64 of the SHA-256 digest of the certificate's
// DER bytes: always 50 characters. Nothing only when the crypto library fails.
std::optional<std::string> cert_fingerprint_sha256(std::span<const std::uint8_t> der);

}  // namespace talvik::rdp

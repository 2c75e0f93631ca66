#pragma once

// The key derivation of an encrypted PKCS#8 key, looked at before OpenSSL runs it: its cost is
// in the file, and a file asking for billions of iterations would hold the reader for hours.

#include <openssl/x509.h>

#include <cstdint>
#include <optional>

#include "session/private_keys/private_key.hpp"

namespace talvik::session::key_format {

// OpenSSL and ssh-keygen write 2048 PBKDF2 iterations, or scrypt with N 16384, r 8, p 1; a few
// seconds of work lie within these limits.
inline constexpr std::uint64_t max_pbkdf2_iterations = 10'000'000;
inline constexpr std::uint64_t max_scrypt_cost = std::uint64_t{1} << 22;  // N times r times p

// Nothing when the derivation is within the limits (or of a kind OpenSSL will refuse anyway);
// Unsupported beyond them, Corrupt when its parameters cannot be read.
std::optional<PrivateKeyErrorKind> check_pkcs8_key_derivation(const X509_SIG& envelope);

}  // namespace talvik::session::key_format

#pragma once

// The digests known_hosts needs: SHA-256 for fingerprints and HMAC-SHA1 for hashed host names.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace talvik::known_hosts {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha1Digest = std::array<std::uint8_t, 20>;

// Nothing only if the crypto library fails.
std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes);
std::optional<Sha1Digest> hmac_sha1(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> message);

// Compares in time independent of where the digests differ.
bool digests_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace talvik::known_hosts

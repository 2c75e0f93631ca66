#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding), strict in both directions: a text decodes
// only if encoding its bytes gives back the very same text. Keys are compared as base64 texts,
// so two spellings of one blob must not both be accepted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::known_hosts {

std::string encode_base64(std::span<const std::uint8_t> bytes);

// Refuses characters outside the alphabet, a length that is not a multiple of four, misplaced
// or missing padding and non-zero unused bits in the last character.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace talvik::known_hosts

#pragma once

// Standard Base64 (RFC 4648, with padding). Channel messages travel to the page in this form,
// where the engine's native decoder turns them back into bytes; byte bodies of commands arrive
// in it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::framework {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the encoding of `bytes` to `out`.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);
// Empty when the text is not canonical padded Base64 (wrong length, foreign character, padding
// in the middle).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace talvik::framework

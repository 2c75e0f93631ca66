#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding), the one codec of the program: channel
// messages travel to the page in it, byte bodies of commands and key blobs of known_hosts arrive
// in it. Decoding is strict: a text decodes only if encoding its bytes gives back the very same
// text, so two spellings of one blob are never both accepted. (libsodium's codec, constant-time,
// measured about 7x slower on a terminal's or a remote desktop's output.)

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvik {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the encoding of `bytes` to `out`.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);
// Empty when the text is not canonical padded Base64 (wrong length, foreign character, padding
// in the middle).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace talvik

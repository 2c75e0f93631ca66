#pragma once

// UTF-8 and UTF-16LE for the clipboard and logon texts the test server exchanges. Lenient on
// purpose: a broken sequence becomes U+FFFD, so that a recorded text shows what arrived.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::testing {

// UTF-16LE bytes of `text`, with one zero unit at the end when `terminate` is set.
std::vector<std::uint8_t> utf16le_bytes(std::string_view text, bool terminate);
// The text of UTF-16LE bytes up to the first zero unit or the end (an odd last byte is dropped).
std::string utf8_from_utf16le(const std::uint8_t* bytes, std::size_t size);
// The text of `count` UTF-16 units in host order.
std::string utf8_from_utf16(const std::uint16_t* units, std::size_t count);

}  // namespace talvik::testing

#pragma once

// UTF-8 text helpers. Lengths of user texts are counted in bytes. White space is the Unicode
// White_Space property, not isspace(); control characters are U+0000-U+001F and U+007F-U+009F
// (the latter are two bytes in UTF-8, C2 80 to C2 9F).

#include <cstddef>
#include <optional>
#include <string_view>

namespace talvik::utf8 {

// Decodes the code point at text[pos] and advances pos past it. A malformed sequence yields
// nullopt and advances by one byte, so callers can always make progress.
std::optional<char32_t> decode_next(std::string_view text, std::size_t& pos);

bool is_valid(std::string_view text);

bool is_white_space(char32_t code_point);
bool is_control(char32_t code_point);

// Empty, or only white space.
bool is_blank(std::string_view text);
bool has_control_character(std::string_view text);
bool has_white_space(std::string_view text);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

}  // namespace talvik::utf8

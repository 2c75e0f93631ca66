/*
 * Decodes UTF-8 strictly and builds validation, searching and trimming on that one decoder.
 * Forward loops use decode_next, which moves on even over bad bytes, so they always end. Trimming
 * at the end walks back through decode_previous, which guesses a start and lets decode_next
 * confirm it. Neither decoder checks that there is a byte to read, so callers test the position
 * first.
 */
#include "common/utf8.hpp"

namespace talvik::utf8 {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Finds the code point that ends just before `end`, or nullopt when the bytes there are not a
// complete well-formed sequence.
std::optional<char32_t> decode_previous(std::string_view text, std::size_t& end) {
    std::size_t start = end - 1;
    // Goes back over at most three continuation bytes, as a sequence has no more than four bytes.
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
        --start;
    }
    std::size_t pos = start;
    auto code_point = decode_next(text, pos);
    // The sequence must stop exactly at `end`. For the bytes 41 80 the walk back reaches 41, which
    // decodes as one byte, so the stray 80 is refused.
    if (code_point && pos == end) {
        end = start;
        return code_point;
    }
    end -= 1;
    return std::nullopt;
}

}  // namespace

std::optional<char32_t> decode_next(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 are not accepted as leads, since they could only spell values below 0x80.
        length = 2;
        code_point = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    if (pos + length > text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(byte)) {
            ++pos;
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 80 83 gives 0x2, then 0x80, then 0x2003.
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the Unicode range (F4 90
    // 80 80 gives 0x110000) and surrogates.
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return code_point;
}

bool is_valid(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode_next(text, pos)) {
            return false;
        }
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

namespace {

template <class Predicate>
bool any_code_point(std::string_view text, Predicate predicate) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto code_point = decode_next(text, pos);
        // Malformed bytes are skipped, so a lone byte 85 does not count as U+0085.
        if (code_point && predicate(*code_point)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Trimming stops at a malformed byte, so text that holds one is not blank.
bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool has_control_character(std::string_view text) { return any_code_point(text, is_control); }

bool has_white_space(std::string_view text) { return any_code_point(text, is_white_space); }

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        auto code_point = decode_next(text, next);
        if (!code_point || !is_white_space(*code_point)) {
            break;
        }
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t previous = end;
        auto code_point = decode_previous(text, previous);
        if (!code_point || !is_white_space(*code_point)) {
            break;
        }
        end = previous;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace talvik::utf8

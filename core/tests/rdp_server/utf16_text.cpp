/*
 * Converts text between UTF-8 and UTF-16LE one code point at a time. Encoding passes each result
 * of next_code_point to append_unit, as a surrogate pair above 0xFFFF; decoding first assembles
 * the bytes into host-order units, then joins the pairs and writes UTF-8. Neither direction has a
 * way to report an error, and no state is kept between calls.
 */
#include "rdp_server/utf16_text.hpp"

namespace talvik::testing {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The next code point of `text` from `index`, which moves past it.
char32_t next_code_point(std::string_view text, std::size_t& index) {
    // The caller must ensure index < text.size(). The lead byte is consumed before it is checked,
    // so each call advances and the loop in utf16le_bytes ends.
    const auto lead = static_cast<unsigned char>(text[index++]);
    if (lead < 0x80) {
        return lead;
    }
    int extra = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else {
        // A continuation byte without a lead, or a byte from 0xF8 up.
        return replacement;
    }
    for (int i = 0; i < extra; ++i) {
        // The byte that breaks the sequence is not consumed and is read as the next lead: E4 41
        // gives U+FFFD and then "A".
        if (index >= text.size() || (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) {
            return replacement;
        }
        value = (value << 6) | (static_cast<unsigned char>(text[index++]) & 0x3F);
    }
    // Four-byte forms can hold up to 0x1FFFFF, which a surrogate pair cannot express.
    return value > 0x10FFFF ? replacement : value;
}

void append_utf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

void append_unit(std::vector<std::uint8_t>& out, char32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> utf16le_bytes(std::string_view text, bool terminate) {
    std::vector<std::uint8_t> out;
    std::size_t index = 0;
    while (index < text.size()) {
        const char32_t value = next_code_point(text, index);
        // U+1F600 has offset 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
        // 0x200, give 0xDE00.
        if (value >= 0x10000) {
            const char32_t offset = value - 0x10000;
            append_unit(out, 0xD800 + (offset >> 10));
            append_unit(out, 0xDC00 + (offset & 0x3FF));
        } else {
            append_unit(out, value);
        }
    }
    if (terminate) {
        append_unit(out, 0);
    }
    return out;
}

std::string utf8_from_utf16(const std::uint16_t* units, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            // Only the unpaired surrogate is used up; the unit after it is decoded on its own.
            append_utf8(out, replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::string utf8_from_utf16le(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    return utf8_from_utf16(units.data(), units.size());
}

}  // namespace talvik::testing

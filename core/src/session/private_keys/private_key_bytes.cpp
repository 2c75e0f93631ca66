/*
 * Converts between bytes and the encodings of key files: the length-prefixed SSH wire format,
 * base64 and hexadecimal. WireReader moves one position through a borrowed buffer: u32 and raw
 * advance it, string is built on those two, and string_equal and positive_mpint test what string
 * returned and put the position back if they refuse it. The put functions append the same wire
 * format to a buffer that wipes itself. The text decoders answer malformed input with nullopt, not
 * with the part decoded so far.
 */
#include "session/private_keys/private_key_bytes.hpp"

#include <algorithm>
#include <array>

namespace talvik::session::key_format {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 character, or 64 for anything else.
constexpr std::array<std::uint8_t, 256> base64_values = [] {
    std::array<std::uint8_t, 256> values{};
    // Real values end at 63, so 64 cannot be mistaken for one. The '=' sign keeps 64 too, which
    // makes decode_base64 refuse it anywhere but in the final padding.
    values.fill(64);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return values;
}();

std::optional<std::uint8_t> hex_value(char digit) {
    if (digit >= '0' && digit <= '9') {
        return static_cast<std::uint8_t>(digit - '0');
    }
    if (digit >= 'a' && digit <= 'f') {
        return static_cast<std::uint8_t>(digit - 'a' + 10);
    }
    if (digit >= 'A' && digit <= 'F') {
        return static_cast<std::uint8_t>(digit - 'A' + 10);
    }
    return std::nullopt;
}

}  // namespace

bool equal_bytes(Bytes a, std::string_view b) {
    // The sizes must be compared first, since std::equal takes its length from a alone and would
    // read past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), as_bytes(b).begin());
}

std::optional<std::uint32_t> WireReader::u32() {
    if (remaining() < 4) {
        return std::nullopt;
    }
    const auto* p = bytes_.data() + position_;
    position_ += 4;
    // Most significant byte first: 00 00 01 02 gives 258. Widening before the shift keeps a byte
    // of 0x80 or more out of an int's sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::optional<Bytes> WireReader::string() {
    const auto start = position_;
    const auto length = u32();
    if (!length || *length > remaining()) {
        // u32 has already passed the four length bytes, so a length that does not fit must step
        // back over them.
        position_ = start;
        return std::nullopt;
    }
    return raw(*length);
}

bool WireReader::string_equal(std::string_view expected) {
    const auto start = position_;
    const auto value = string();
    if (!value || !equal_bytes(*value, expected)) {
        position_ = start;
        return false;
    }
    return true;
}

// 00 80 is accepted as 128, while 80 alone is negative and 00 7f has a needless zero byte. The
// leading zero stays in the result and counts towards max_size, so a 256-byte number with its top
// bit set needs a limit of 257.
std::optional<Bytes> WireReader::positive_mpint(std::size_t max_size) {
    const auto start = position_;
    const auto value = string();
    // Empty is zero, a set top bit is negative, and a leading zero byte is only there to keep
    // the top bit of the next one clear.
    const bool valid = value && !value->empty() && value->size() <= max_size &&
                       ((*value)[0] & 0x80) == 0 &&
                       ((*value)[0] != 0 || (value->size() > 1 && ((*value)[1] & 0x80) != 0));
    if (!valid) {
        position_ = start;
        return std::nullopt;
    }
    return value;
}

// The span points into the reader's buffer and is valid only as long as that buffer is.
std::optional<Bytes> WireReader::raw(std::size_t count) {
    if (count > remaining()) {
        return std::nullopt;
    }
    const Bytes part = bytes_.subspan(position_, count);
    position_ += count;
    return part;
}

void put_u32(SecretBytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The length field has 32 bits, so bytes must be shorter than 4 GiB for it to hold the true size.
void put_string(SecretBytes& out, Bytes bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    put_raw(out, bytes);
}

void put_string(SecretBytes& out, std::string_view text) {
    put_string(out, as_bytes(text));
}

// The bytes must not lie inside out itself, because growing out would invalidate them during the
// insert.
void put_raw(SecretBytes& out, Bytes bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::optional<SecretBytes> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    SecretBytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint8_t value = base64_values[static_cast<unsigned char>(text[i])];
        // Padding counts as zero bits so that the last group still yields three bytes; the resize
        // below cuts the surplus. "QQ==" gives 41 00 00, then just 41.
        if (i >= text.size() - padding) {
            value = 0;
        } else if (value == 64) {
            return std::nullopt;
        }
        group = (group << 6) | value;
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    out.resize(out.size() - padding);
    // The padded characters' unused bits must be zero, so that one text is one byte string.
    if (padding > 0) {
        const auto last = static_cast<unsigned char>(text[text.size() - padding - 1]);
        // Before "==" the last character supplies 2 of its 6 bits, before "=" it supplies 4.
        // "QR==" is refused: R is 17, whose low four bits are not zero.
        const std::uint8_t unused_mask = padding == 2 ? 0x0f : 0x03;
        if ((base64_values[last] & unused_mask) != 0) {
            return std::nullopt;
        }
    }
    return out;
}

void append_base64_lines(Bytes bytes, std::size_t line_length, SecretBytes& out) {
    std::size_t column = 0;
    const auto emit = [&](char c) {
        out.push_back(static_cast<std::uint8_t>(c));
        if (++column == line_length) {
            out.push_back('\n');
            column = 0;
        }
    };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (count > 1) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        if (count > 2) {
            group |= bytes[i + 2];
        }
        emit(alphabet[(group >> 18) & 63]);
        emit(alphabet[(group >> 12) & 63]);
        // One leftover byte gives two characters and "==", two give three and "=". The absent
        // bytes are zero in the group, so the unused bits pass decode_base64's check.
        emit(count > 1 ? alphabet[(group >> 6) & 63] : '=');
        emit(count > 2 ? alphabet[group & 63] : '=');
    }
    // A full last line has already been ended by emit: with lines of 64, 48 bytes give one line
    // and no blank one after it.
    if (column != 0) {
        out.push_back('\n');
    }
}

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
    // An odd digit count would leave half a byte. Empty text is valid and gives an empty vector.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto high = hex_value(text[i]);
        const auto low = hex_value(text[i + 1]);
        if (!high || !low) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return out;
}

}  // namespace talvik::session::key_format

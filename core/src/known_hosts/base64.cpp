/*
 * Converts bytes to padded base64 and back, using one alphabet for both directions. The decode
 * table is derived from that alphabet at compile time, so the two cannot drift apart. Decoding
 * first settles the length and padding, then feeds six bits per character into an accumulator and
 * takes out a byte whenever eight are there.
 */
#include "known_hosts/base64.hpp"

#include <array>

namespace talvik::known_hosts {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint8_t not_in_alphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    // Zero cannot mark a missing character, because it is the value of 'A'.
    table.fill(not_in_alphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto decode_table = make_decode_table();

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += alphabet[(group >> 6) & 0x3F];
        text += alphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += alphabet[(group >> 6) & 0x3F];
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // At most two closing '=' count as padding. Any other stays in the data and fails the
        // table look-up, as "A===" does.
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t data_length = text.size() - padding;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    std::size_t bits = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        const std::uint8_t value = decode_table[static_cast<unsigned char>(text[i])];
        if (value == not_in_alphabet) {
            return std::nullopt;
        }
        group = (group << 6) | value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(group >> bits));
            // Keeps only the bits not yet written out. In "QQ==" the values 16 and 16 make 1040,
            // which yields the byte 1040 >> 4 = 65 and leaves 0; "QR==" leaves 1 and is refused
            // below.
            group &= (1u << bits) - 1;
        }
    }
    // Whatever is left over must be zero: a last character with stray low bits is another
    // spelling of the same bytes.
    if (group != 0) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace talvik::known_hosts

/*
 * Converts bytes to padded Base64 text and back with two tables fixed at compile time: the
 * alphabet and a 256-entry reverse table derived from it. Encoding grows the output once and then
 * writes through a raw pointer. Decoding takes four characters at a time, looks each one up in the
 * reverse table and returns an empty optional at the first violation.
 */
#include "common/base64.hpp"

#include <array>

namespace talvik {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries left at -1 mark bytes outside the alphabet. '=' is one of them, so padding is refused by
// the plain lookup wherever it is not expected.
constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr std::array<std::int8_t, 256> reverse = make_reverse();

}  // namespace

void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    // The pointer is taken after the resize, which may move the buffer.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* p = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *p++ = alphabet[(v >> 18) & 63];
        *p++ = alphabet[(v >> 12) & 63];
        *p++ = alphabet[(v >> 6) & 63];
        *p++ = alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // A single byte 0xFF becomes 0xFF0000, whose top two sextets are 63 and 48, giving "/w==".
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        *p++ = alphabet[(v >> 18) & 63];
        *p++ = alphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (rest == 2) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        *p++ = alphabet[(v >> 18) & 63];
        *p++ = alphabet[(v >> 12) & 63];
        *p++ = alphabet[(v >> 6) & 63];
        *p++ = '=';
    }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // At most two are counted; a third '=' from the end reaches the reverse table and fails
        // there.
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const bool is_padding = last && k >= 4 - padding;
            if (is_padding) {
                if (c != '=') {
                    return std::nullopt;
                }
                // The shift stands in for the missing sextet, so the first byte still ends up in
                // bits 16 to 23.
                v <<= 6;
                continue;
            }
            const std::int8_t d = reverse[static_cast<unsigned char>(c)];
            if (d < 0) {
                return std::nullopt;
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        const std::size_t produce = last ? 3 - padding : 3;
        // Canonical form: the bits that padding leaves over must be zero.
        if (last && padding > 0 && (v & ((1u << (8 * padding)) - 1)) != 0) {
            // "/x==" gives 0xFF1000; under the mask 0xFFFF for two paddings 0x1000 remains, so it
            // is refused and only "/w==" decodes to 0xFF.
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (produce > 1) {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        if (produce > 2) {
            out.push_back(static_cast<std::uint8_t>(v));
        }
    }
    return out;
}

}  // namespace talvik

/*
 * Checks UTF-8 decoding and the character classes built on it, with the bytes spelled out as hex
 * escapes where the exact encoding matters. The cases sit on the edges of each range: the last
 * accepted character next to the first rejected one, and sequences that are well formed in shape
 * but forbidden in value.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvik::utf8 {
namespace {

TEST(Utf8, DecodesAndRejectsMalformedSequences) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"plain ascii", true},
        {"\xC3\xA9", true},                      // é
        {"\xE4\xB8\xAD\xE6\x96\x87", true},      // 中文
        {"\xF0\x9F\x98\x80", true},              // emoji
        {"\xC0\xAF", false},                     // overlong '/'
        {"\xE0\x80\xAF", false},                 // overlong, three bytes
        {"\xED\xA0\x80", false},                 // surrogate
        {"\xF4\x90\x80\x80", false},             // beyond U+10FFFF
        {"\xC3", false},                         // truncated
        {"\x80", false},                         // lone continuation
        {"a\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid(c.text), c.valid) << c.text;
    }
}

TEST(Utf8, MalformedByteAdvancesByOne) {
    // E4 announces three bytes but x follows the second. The position moves to 1, not 2 or 3, so a
    // caller that goes on decoding still reaches the x.
    const std::string text = "\xE4\xB8x";
    std::size_t pos = 0;
    EXPECT_FALSE(decode_next(text, pos).has_value());
    EXPECT_EQ(pos, 1u);
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
    // U+2000 and U+200A are the two ends of a run of spaces; U+200B, just past it, is among the
    // rejected ones below.
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                       U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F',
                       U'\u3000'}) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    // Not White_Space although some libraries treat them so.
    for (char32_t c : {U'\u200B', U'\uFEFF', U'\u180E', U'a', U'\0', U'\x1C'}) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    }
}

TEST(Utf8, ControlRangesIncludeTheTwoByteC1Block) {
    // The explicit length keeps the NUL and the b; built from the bare literal, the string would
    // end after the a.
    EXPECT_TRUE(has_control_character(std::string("a\0b", 3)));
    EXPECT_TRUE(has_control_character("a\x1F"));
    EXPECT_TRUE(has_control_character("\x7F"));
    // C2 80 to C2 9F encode U+0080 to U+009F. C2 A0 is the first character past that block, so the
    // lead byte C2 alone must not count.
    EXPECT_TRUE(has_control_character("\xC2\x80"));
    EXPECT_TRUE(has_control_character("\xC2\x85"));
    EXPECT_TRUE(has_control_character("x\xC2\x9F"));
    EXPECT_FALSE(has_control_character("\xC2\xA0"));  // no-break space
    EXPECT_FALSE(has_control_character("\xE4\xB8\xAD"));
    EXPECT_FALSE(has_control_character("plain"));
}

TEST(Utf8, TrimsFullWhiteSpaceSet) {
    // Mixes widths: U+3000 takes three bytes, U+00A0 two and the tab one, so trimming has to step
    // by whole characters from both ends.
    EXPECT_EQ(trim_white_space("\xE3\x80\x80 host\xC2\xA0\t"), "host");
    EXPECT_EQ(trim_white_space_start("  a b  "), "a b  ");
    EXPECT_EQ(trim_white_space_end("  a b  "), "  a b");
    EXPECT_EQ(trim_white_space("\xE2\x80\xA8"), "");
    // A malformed tail is not white space and is kept.
    EXPECT_EQ(trim_white_space(" \xE3\x80"), "\xE3\x80");
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("\t"));
    EXPECT_TRUE(is_blank("\xC2\x85"));
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_TRUE(has_white_space("a\xE3\x80\x80z"));
    EXPECT_FALSE(has_white_space("a-z"));
}

}  // namespace
}  // namespace talvik::utf8

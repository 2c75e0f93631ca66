/*
 * Checks the base64 encoder and decoder against fixed pairs, by round trips, and with texts the
 * strict decoder must refuse.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using talvik::base64_decode;
using talvik::base64_encode;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Lengths 0 to 6 pass twice through each remainder of a division by 3, so no padding, "==" and "="
// all occur.
TEST(Base64, KnownVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(*decoded, bytes_of(plain));
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<std::uint8_t>(255 - i));
    }
    // 37 leaves 1 when divided by 3, so lengths 0, 37 and 74 need no, two and one padding
    // character.
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        std::vector<std::uint8_t> part(all.begin(), all.begin() + static_cast<long>(length));
        auto back = base64_decode(base64_encode(part));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, part);
    }
}

// "Zg==" is the one accepted spelling of "f". In "Zh==" the second character has its lowest bit
// set, which belongs to no byte.
TEST(Base64, RejectsWhatIsNotCanonical) {
    for (const char* text : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zm9v=", "Zg==Zg==", "=Zg=",
                             "Zh==", "Zm9=",                           // unused bits set
                             "Z g=", "Zm 9v", "Zm9v\n", "Zm\n9v",      // white space
                             "Zm9*", "Zm-v", "Zm_v", "Zm\xc3\xa9"}) {  // outside the alphabet
        EXPECT_FALSE(base64_decode(text)) << text;
    }
}

}  // namespace

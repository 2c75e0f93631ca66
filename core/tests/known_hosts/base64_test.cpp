#include "known_hosts/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvik::known_hosts {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"\xff\xfe", "//4="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(encode_base64(bytes_of(plain)), encoded);
        EXPECT_EQ(decode_base64(encoded), bytes_of(plain)) << encoded;
    }
}

TEST(Base64, RefusesEveryOtherSpelling) {
    const std::string_view cases[] = {
        "Zg",    // padding missing
        "Zg=",   // padding short
        "Zm9",   // length not a multiple of four
        "Zh==",  // unused bits set
        "Zm9=",  // unused bits set before one "="
        "Z===",  // too much padding
        "====",
        "Zg==Zg==",  // padding inside
        "Zm9v\n",    // white space
        "Zm 9v",
        "Zm-v",  // URL-safe alphabet
        "Zm_v",
        "Zm\xc3\xa9",  // not ASCII
    };
    for (const auto text : cases) {
        EXPECT_FALSE(decode_base64(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace talvik::known_hosts

// The reader of the page's call bodies, compared with nlohmann's parser on the same texts: the
// two accept and refuse alike and give equal values.

#include "framework/call_body.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace talvik::framework {
namespace {

// nlohmann's own reading, or nothing where it refuses the text.
std::optional<nlohmann::json> nlohmann_reads(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void expect_same_reading(const std::string& text) {
    const auto ours = parse_call_body(text);
    const auto theirs = nlohmann_reads(text);
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << ::testing::PrintToString(text);
    if (ours) {
        EXPECT_EQ(*ours, *theirs) << ::testing::PrintToString(text);
        // Integers keep their kind: the record readers tell them apart.
        EXPECT_EQ(ours->dump(), theirs->dump()) << ::testing::PrintToString(text);
    }
}

TEST(CallBody, ReadsAsNlohmannDoes) {
    const std::vector<std::string> texts = {
        R"({"sessionId":"session-1","promptId":"prompt-2","secret":"pw","remember":true})",
        R"({"a":[1,-2,3.5,1e3,-0,0,true,false,null,{"b":{}}],"c":[]})",
        " \t\r\n{ \"a\" : [ 1 , 2 ] } \n",
        R"({"e":"\"\\\/\b\f\n\r\t"})",
        R"({"u":"\u0041\u00e9\u4e2d\ud83d\ude00\u0000"})",
        "{\"raw\":\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\"}",
        R"({"big":18446744073709551615,"over":18446744073709551616})",
        R"({"min":-9223372036854775808,"under":-9223372036854775809})",
        R"({"f":1.0,"g":-0.0,"h":1E-2,"i":2e+2,"tiny":1e-400})",
        R"({"twice":1,"twice":2})",
        R"([1,2,3])",
        R"("text")",
        "17",
        "null",
        // Refused by both.
        "",
        " ",
        "{",
        "}",
        R"({"a":1,})",
        R"([1,2,])",
        R"({"a" 1})",
        R"({a:1})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":-})",
        R"({"a":1e})",
        R"({"a":+1})",
        R"({"a":1e400})",
        R"({"a":"\x"})",
        R"({"a":"\u12"})",
        R"({"a":"\ud800"})",
        R"({"a":"\udc00"})",
        R"({"a":"\ud800\u0041"})",
        "{\"a\":\"tab\there\"}",
        "{\"a\":\"\xff\"}",
        "{\"a\":\"\xc0\xaf\"}",
        "{\"a\":\"\xed\xa0\x80\"}",
        "{\"a\":\"\xf4\x90\x80\x80\"}",
        R"({"a":"open)",
        R"({"a":tru})",
        R"({"a":nul})",
        R"({} {})",
        R"({}x)",
        R"({"a":[1 2]})",
    };
    for (const std::string& text : texts) {
        expect_same_reading(text);
    }
}

// Random damage to a real body: every byte changed, dropped or repeated somewhere, many times.
TEST(CallBody, DamagedBodiesAreReadAsNlohmannReadsThem) {
    const std::string body =
        R"({"sessionId":"session-12","promptId":"prompt-3","secret":"p\u00e4ss \"w\" \\ 中",)"
        R"("remember":false,"kind":null,"data":[0,255,-1,2.5e3],"deep":{"x":[{"y":[]}]}})";
    std::mt19937 random(20240501);
    const std::string alphabet = "{}[]\",:\\u0123456789abcdefeE.+- \t\ntrnl\xc3\xa9\xff";
    for (int round = 0; round < 4000; ++round) {
        std::string text = body;
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < changes; ++c) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
                case 0:
                    text[at] = alphabet[random() % alphabet.size()];
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    text.insert(at, 1, text[at]);
                    break;
            }
        }
        expect_same_reading(text);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(CallBody, NestingBeyondTheLimitIsRefused) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(parse_call_body(nested(max_call_body_depth)));
    EXPECT_FALSE(parse_call_body(nested(max_call_body_depth + 1)));
    EXPECT_FALSE(parse_call_body(std::string(1 << 20, '[')));
}

TEST(CallBody, WipedJsonLeavesEveryStringZeroedAndEmpty) {
    auto value = parse_call_body(R"({"secret":"long enough to live on the heap","list":["ab"]})");
    ASSERT_TRUE(value);
    std::string& secret = (*value)["secret"].get_ref<std::string&>();
    std::string& item = (*value)["list"][0].get_ref<std::string&>();
    const char* secret_bytes = secret.data();
    const std::size_t secret_capacity = secret.capacity();
    wipe_texts(*value);
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(item.empty());
    EXPECT_EQ(std::string(secret_bytes, secret_capacity), std::string(secret_capacity, '\0'));
}

}  // namespace
}  // namespace talvik::framework

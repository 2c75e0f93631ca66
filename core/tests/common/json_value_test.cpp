/*
 * Checks the JSON parser and the Value tree it builds: how numbers, strings and objects are kept,
 * where each value says it began, what error texts contain, and what happens below the allowed
 * depth. Good input mostly goes through parsed(), which reports a parse error as a test failure,
 * and the tests then walk the returned tree. Refused input goes to parse() directly, so that the
 * error can be examined.
 */
#include "common/json_value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvik::json {
namespace {

using Type = Value::Type;

// On failure the test is marked failed but goes on with a default Value, so callers assert the
// type or size before they index into it. The error is read only when the check fails, as gtest
// evaluates the streamed text only then.
Value parsed(std::string_view text) {
    auto result = parse(text);
    EXPECT_TRUE(result.has_value()) << text << ": " << result.error().message;
    return result.has_value() ? std::move(*result) : Value{};
}

TEST(JsonParse, IntegersKeepTheirSignAndFloatsTheirLiteral) {
    const Value doc = parsed(
        R"([0, 65535, 18446744073709551615, -1, -0, -9223372036854775808, 22.0, 1e2, -1.5E-3,
            18446744073709551616, -9223372036854775809])");
    const auto& items = doc.items();
    ASSERT_EQ(items.size(), 11U);
    EXPECT_TRUE(items[0].is(Type::Unsigned));
    EXPECT_EQ(items[1].as_unsigned(), 65535U);
    EXPECT_EQ(items[2].as_unsigned(), 18446744073709551615ULL);
    EXPECT_TRUE(items[3].is(Type::Negative));
    EXPECT_EQ(items[3].as_negative(), -1);
    EXPECT_TRUE(items[4].is(Type::Negative)) << "-0 was written with a sign";
    EXPECT_EQ(items[4].describe(), "integer `-0`");
    EXPECT_EQ(items[5].as_negative(), INT64_MIN);
    for (std::size_t i : {6, 7, 8, 9, 10}) {
        EXPECT_TRUE(items[i].is(Type::Float)) << i;
    }
    // A Float hands back its literal through as_string(), so no digit is lost to rounding and
    // "1e2" does not turn into 100.
    EXPECT_EQ(items[6].as_string(), "22.0");
    EXPECT_EQ(items[7].as_string(), "1e2");
    EXPECT_EQ(items[8].as_string(), "-1.5E-3");
    EXPECT_EQ(items[9].as_string(), "18446744073709551616");
    EXPECT_EQ(items[10].as_string(), "-9223372036854775809");
}

TEST(JsonParse, ObjectsKeepMemberOrderAndDuplicates) {
    const Value doc = parsed(R"({"b": 1, "a": true, "b": null, "": "x", "ключ": [ ]})");
    ASSERT_TRUE(doc.is(Type::Object));
    const auto& members = doc.members();
    // Both "b" members count and stay in the order of the text; a repeated key neither replaces
    // the first nor fails the parse. An empty key is a key like any other.
    ASSERT_EQ(members.size(), 5U);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(members[0].value.as_unsigned(), 1U);
    EXPECT_EQ(members[1].key, "a");
    EXPECT_TRUE(members[1].value.as_boolean());
    EXPECT_EQ(members[2].key, "b");
    EXPECT_TRUE(members[2].value.is(Type::Null));
    EXPECT_EQ(members[3].key, "");
    EXPECT_EQ(members[3].value.as_string(), "x");
    EXPECT_EQ(members[4].key, "ключ");
    EXPECT_TRUE(members[4].value.is(Type::Array));
    EXPECT_TRUE(members[4].value.items().empty());
}

TEST(JsonParse, StringsAreDecoded) {
    const Value doc =
        parsed(R"(["a\"b\\c\/d\b\f\n\r\t", "\u0000\u00e9\u4e2d\ud83d\ude00", "中文"])");
    EXPECT_EQ(doc.items()[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
    EXPECT_EQ(doc.items()[1].as_string(), std::string("\0", 1) + "é中😀");
    EXPECT_EQ(doc.items()[2].as_string(), "中文");
}

TEST(JsonParse, EveryValueKnowsItsLineAndColumn) {
    // Columns count bytes; strings with escapes and non-ASCII text before a value must not
    // throw the count off.
    const std::string text =
        "{\n"
        "  \"a\": \"x\\\"y\\\\\",  \"b\": -12,\n"
        "\t\"中\": [true, false,null , 1.5e3],\n"
        "  \"d\": {}\n"
        "}";
    const Value doc = parsed(text);
    const auto& m = doc.members();
    EXPECT_EQ(doc.position().line, 1U);
    EXPECT_EQ(doc.position().column, 1U);
    EXPECT_EQ(m[0].value.position().line, 2U);
    // Two spaces, the three bytes of "a" in quotes, the colon and a space fill columns 1 to 7, so
    // the value's opening quote is at 8.
    EXPECT_EQ(m[0].value.position().column, 8U);
    EXPECT_EQ(m[1].value.position().line, 2U);
    // The escaped string takes 8 bytes as written, columns 8 to 15, although it decodes to only 4.
    // Counting decoded characters would put -12 too far left.
    EXPECT_EQ(m[1].value.position().column, 24U);
    const Value& array = m[2].value;
    EXPECT_EQ(array.position().line, 3U);
    // The tab counts as one column and the Chinese character as its three UTF-8 bytes.
    EXPECT_EQ(array.position().column, 9U);
    EXPECT_EQ(array.items()[0].position().column, 10U);
    EXPECT_EQ(array.items()[1].position().column, 16U);
    EXPECT_EQ(array.items()[2].position().column, 22U);
    EXPECT_EQ(array.items()[3].position().column, 29U);
    EXPECT_EQ(m[3].value.position().line, 4U);
    EXPECT_EQ(m[3].value.position().column, 8U);
}

TEST(JsonParse, WhiteSpaceAroundTheValueIsAccepted) {
    EXPECT_TRUE(parsed(" \t\r\n[1]\n\n  \r\n").is(Type::Array));
    EXPECT_TRUE(parsed("\"only\"").is(Type::String));
    EXPECT_TRUE(parsed("0").is(Type::Unsigned));
}

// One refused text. `name` becomes part of the test's name, so it must be unique and made of
// letters and digits; `fragment` is a part of the message to expect, so the rest may change
// freely.
struct BadText {
    std::string name;
    std::string text;
    std::string fragment;
};

class JsonParseRefuses : public testing::TestWithParam<BadText> {};

TEST_P(JsonParseRefuses, WithTheReasonAndWhere) {
    const auto result = parse(GetParam().text);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find(GetParam().fragment), std::string::npos)
        << result.error().message;
}

// The column is that of the byte where parsing stopped: in "[01]" the 0 is already a whole number,
// so the 1 at column 3 is the error. For input that ends too early it is one past the end, as with
// "Unterminated": five bytes, column 6. The text with a zero byte is built with its length, or the
// zero would be cut off.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonParseRefuses,
    testing::Values(BadText{"Bom", "\xEF\xBB\xBF[]", "byte-order mark at line 1, column 1"},
                    BadText{"Empty", "", "invalid JSON at line 1, column 1"},
                    BadText{"OnlySpace", "  \n ", "invalid JSON at line 2"},
                    BadText{"SecondValue", "[]\n[]", "at line 2, column 1: syntax error"},
                    BadText{"SecondValueAfterSpace", "[1] 2", "expected end of input"},
                    BadText{"TrailingCommaArray", "[1,]", "at line 1, column 4"},
                    BadText{"TrailingCommaObject", "{\"a\":1,}", "at line 1, column 8"},
                    BadText{"LineComment", "[1] // note", "invalid JSON at line 1, column 5"},
                    BadText{"BlockComment", "/* c */ []", "invalid JSON at line 1, column 1"},
                    BadText{"LeadingZero", "[01]", "invalid JSON at line 1, column 3"},
                    BadText{"SingleQuotes", "['a']", "invalid JSON at line 1, column 2"},
                    BadText{"Unterminated", "[\"abc", "invalid JSON at line 1, column 6"},
                    BadText{"RawControlInString", "[\"a\tb\"]", "invalid JSON at line 1, column 4"},
                    BadText{"InvalidUtf8InString", "[\"\xC3\x28\"]", "ill-formed UTF-8"},
                    BadText{"NulOutsideString", std::string("[1]\0", 4),
                            "invalid JSON at line 1, column 4"},
                    BadText{"LoneSurrogate", R"(["\ud800"])", "surrogate"},
                    BadText{"HugeFloat", "[1e400]", "number overflow"},
                    BadText{"BareWord", "[nul]", "invalid literal"}),
    [](const testing::TestParamInfo<BadText>& case_info) { return case_info.param.name; });

// The message must not quote the whole 100000-byte string, nor copy the ill-formed byte, which
// would make the message itself invalid UTF-8.
TEST(JsonParse, ErrorTextIsValidUtf8AndShort) {
    std::string text = "[\"" + std::string(100000, 'x') + "\xFF\"]";
    const auto result = parse(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_LT(result.error().message.size(), 400U);
    EXPECT_EQ(result.error().message.find('\xFF'), std::string::npos);
}

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Follows the first item of each array and counts the arrays, in a loop and not by recursion. An
// empty array counts and ends the walk; any other type, a TooDeep marker included, ends it
// uncounted. So [[[]]] gives 3.
std::size_t kept_depth(const Value& value) {
    std::size_t depth = 0;
    const Value* level = &value;
    while (level->is(Type::Array)) {
        ++depth;
        if (level->items().empty()) {
            break;
        }
        level = &level->items().front();
    }
    return depth;
}

TEST(JsonParse, KeepsExactlyTheAllowedDepth) {
    const Value at_limit = parsed(nested_arrays(max_depth));
    EXPECT_EQ(kept_depth(at_limit), max_depth);

    const Value beyond = parsed(nested_arrays(max_depth + 1));
    // The array one level too deep is replaced by a marker, so the count stays at max_depth and
    // the parse still succeeds.
    EXPECT_EQ(kept_depth(beyond), max_depth);
    const Value* deepest = &beyond;
    while (deepest->is(Type::Array) && !deepest->items().empty()) {
        deepest = &deepest->items().front();
    }
    EXPECT_TRUE(deepest->is(Type::TooDeep));
    // The marker keeps the position of the bracket it stands for. Each bracket is one byte on a
    // single line, so bracket number max_depth + 1 is at that column.
    EXPECT_EQ(deepest->position().column, max_depth + 1);
}

TEST(JsonParse, HugeNestingIsPassedOverWithoutRecursion) {
    // A skipped value may nest to any depth; the document keeps a marker and what follows.
    const std::size_t depth = 200000;
    const std::string text = "{\"deep\": " + std::string(depth, '[') + "{\"k\": [1, {}]}" +
                             std::string(depth, ']') + ", \"after\": 7}";
    const Value doc = parsed(text);
    ASSERT_EQ(doc.members().size(), 2U);
    EXPECT_EQ(doc.members()[1].key, "after");
    EXPECT_EQ(doc.members()[1].value.as_unsigned(), 7U);
    // The text is one line that ends in "7}", so the 7 is the last byte but one. This shows that
    // the count stays right across the skipped part.
    EXPECT_EQ(doc.members()[1].value.position().column, text.size() - 1);
}

TEST(JsonParse, ObjectsBeyondTheDepthBecomeMarkers) {
    std::string text;
    for (std::size_t i = 0; i < max_depth; ++i) {
        text += "{\"k\":";
    }
    text += "{\"inner\": 1}";
    for (std::size_t i = 0; i < max_depth; ++i) {
        text += "}";
    }
    const Value* level = nullptr;
    const Value doc = parsed(text);
    level = &doc;
    // max_depth - 1 steps down from the outermost object lead to the last one that is kept. Its
    // "k" would hold {"inner": 1} at level max_depth + 1, where the marker stands instead.
    for (std::size_t i = 0; i < max_depth - 1; ++i) {
        ASSERT_EQ(level->members().size(), 1U);
        level = &level->members().front().value;
    }
    ASSERT_TRUE(level->is(Type::Object));
    ASSERT_EQ(level->members().size(), 1U);
    EXPECT_EQ(level->members().front().key, "k");
    EXPECT_TRUE(level->members().front().value.is(Type::TooDeep));
}

TEST(JsonValue, DescribesValuesForErrorTexts) {
    EXPECT_EQ(Value::null().describe(), "null");
    EXPECT_EQ(Value::boolean(true).describe(), "boolean `true`");
    EXPECT_EQ(Value::unsigned_integer(70000).describe(), "integer `70000`");
    EXPECT_EQ(Value::negative_integer(-1).describe(), "integer `-1`");
    EXPECT_EQ(Value::floating("22.0").describe(), "number `22.0`");
    EXPECT_EQ(Value::string("22").describe(), "string \"22\"");
    // Quotes and control characters are escaped, so a description stays on one line.
    EXPECT_EQ(Value::string("a\"\n").describe(), "string \"a\\\"\\u000a\"");
    EXPECT_EQ(Value::array().describe(), "array");
    EXPECT_EQ(Value::object().describe(), "object");
    // "string " has 7 bytes and the quotes 2; of the content 64 bytes are kept, so 1000 characters
    // come out as 76 bytes in all.
    EXPECT_EQ(Value::string(std::string(1000, 'x')).describe().size(), 7U + 2U + 64U + 3U);
}

TEST(JsonValue, PositionOfCountsLinesAndBytes) {
    const std::string_view text = "ab\ncé\n\nx";
    EXPECT_EQ(position_of(text, 0).line, 1U);
    EXPECT_EQ(position_of(text, 0).column, 1U);
    EXPECT_EQ(position_of(text, 2).column, 3U);
    EXPECT_EQ(position_of(text, 3).line, 2U);
    EXPECT_EQ(position_of(text, 3).column, 1U);
    EXPECT_EQ(position_of(text, 7).line, 3U);
    EXPECT_EQ(position_of(text, 8).line, 4U);
    EXPECT_EQ(position_of(text, 9).column, 2U);
}

}  // namespace
}  // namespace talvik::json

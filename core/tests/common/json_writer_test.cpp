/*
 * Checks the JSON writer in two ways: against literal expected text, and against nlohmann::json as
 * a reference. The string tests go through as_json_string(), which runs append_string() on an
 * empty buffer, so that quoting, escaping and the repair of broken UTF-8 are seen alone. The
 * layout tests feed one call sequence, write_sample(), to a Writer in each layout, so that the two
 * expected texts differ in white space only.
 */
#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace talvik::json {
namespace {

std::string as_json_string(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

TEST(JsonWriterString, EscapesEveryAsciiCharacterAsNlohmannDoes) {
    for (int c = 0; c < 0x80; ++c) {
        const std::string text(1, static_cast<char>(c));
        EXPECT_EQ(as_json_string(text), nlohmann::json(text).dump()) << "character " << c;
    }
}

TEST(JsonWriterString, EscapesAsTheFileFormatRequires) {
    EXPECT_EQ(as_json_string("a\"b\\c/d"), R"("a\"b\\c/d")");
    EXPECT_EQ(as_json_string("\b\f\n\r\t"), R"("\b\f\n\r\t")");
    EXPECT_EQ(as_json_string(std::string("\0\x01\x1f", 3)), R"("\u0000\u0001\u001f")");
    // DEL is a control character too, but it lies above U+001F and so goes out as it is.
    EXPECT_EQ(as_json_string("\x7f"), "\"\x7f\"");
}

TEST(JsonWriterString, WritesNonAsciiTextAsItsBytes) {
    // U+0080 and U+009F are control characters too, but only those below U+0020 are escaped.
    const std::string text = "é中😀\xC2\x80\xC2\x9F";
    EXPECT_EQ(as_json_string(text), "\"" + text + "\"");
    EXPECT_EQ(as_json_string(text), nlohmann::json(text).dump());
}

TEST(JsonWriterString, ReplacesBrokenUtf8SoTheTextStaysReadable) {
    // The literal is split because a hex escape swallows the hex digits after it, and b is one.
    // The stray byte becomes EF BF BD, which is U+FFFD in UTF-8.
    EXPECT_EQ(as_json_string("a\xFF"
                             "b"),
              "\"a\xEF\xBF\xBD"
              "b\"");
    // Replacement goes byte by byte: the truncated sequence E4 B8 gives two U+FFFD, not one.
    EXPECT_EQ(as_json_string("\xE4\xB8"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(as_json_string("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_TRUE(nlohmann::json::accept(as_json_string("x\xF5\x80\x80\x80y")));
}

void write_sample(Writer& w) {
    w.begin_object();
    w.key("n");
    // The largest 64-bit unsigned value: a detour through a signed integer or a double would
    // change its digits.
    w.unsigned_integer(18446744073709551615ULL);
    w.key("zero");
    w.unsigned_integer(0);
    w.key("list");
    w.begin_array();
    w.boolean(true);
    w.null();
    w.begin_object();
    w.key("inner");
    w.begin_array();
    w.end_array();
    w.end_object();
    w.begin_array();
    w.string("x");
    w.end_array();
    w.end_array();
    w.key("empty");
    w.begin_object();
    w.end_object();
    w.key("last");
    w.boolean(false);
    w.end_object();
}

TEST(JsonWriter, CompactFormHasNoWhiteSpace) {
    std::string out;
    Writer w(out, Layout::Compact);
    write_sample(w);
    EXPECT_EQ(out, R"({"n":18446744073709551615,"zero":0,"list":[true,null,{"inner":[]},["x"]],)"
                   R"("empty":{},"last":false})");
}

TEST(JsonWriter, PrettyFormMatchesNlohmannsTwoSpaceLayout) {
    std::string out;
    Writer w(out, Layout::Pretty);
    write_sample(w);
    EXPECT_EQ(out,
              "{\n"
              "  \"n\": 18446744073709551615,\n"
              "  \"zero\": 0,\n"
              "  \"list\": [\n"
              "    true,\n"
              "    null,\n"
              "    {\n"
              "      \"inner\": []\n"
              "    },\n"
              "    [\n"
              "      \"x\"\n"
              "    ]\n"
              "  ],\n"
              "  \"empty\": {},\n"
              "  \"last\": false\n"
              "}");
    // ordered_json keeps the keys in the order parsed. Plain nlohmann::json sorts them, so "empty"
    // would come before "n" and the texts would differ.
    EXPECT_EQ(out, nlohmann::ordered_json::parse(out).dump(2));
}

TEST(JsonWriter, AppendsToWhatIsAlreadyThere) {
    std::string out = "prefix:";
    Writer w(out, Layout::Pretty);
    w.begin_array();
    w.end_array();
    EXPECT_EQ(out, "prefix:[]");
}

}  // namespace
}  // namespace talvik::json

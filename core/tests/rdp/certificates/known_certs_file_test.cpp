/*
 * Checks the JSON text of the known-certificates file and the timestamps stored in it, without a
 * pin store on disk. The writer's output is compared byte for byte with a literal and with a
 * stored fixture, then parsed back to show that both directions agree. The parser runs over two
 * tables of complete texts, one it must take and one it must refuse, many of them built by
 * wrapping an entry in a helper that supplies the outer object. The last test holds the time
 * formatter to exact strings.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "rdp/session/certificates/rdp_known_certs.hpp"

namespace talvik::rdp {
namespace {

// A file that cannot be opened gives an empty string, so a missing fixture shows up as a mismatch
// in the caller. Binary mode keeps the line ends as stored.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TALVIK_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

const std::string entry_text =
    R"({"host":"h","port":3389,"fingerprint_sha256":"SHA256:x","first_seen":"t1","last_seen":"t2"})";

// Both arguments are pasted in as raw JSON, so a caller can pass a broken list or a version such
// as 1.0 or null. Empty entries give {"schema_version":1,"entries":[]}.
std::string file_with(const std::string& entries, const std::string& version = "1") {
    return R"({"schema_version":)" + version + R"(,"entries":[)" + entries + "]}";
}

TEST(KnownCertFileForm, EmptyFileIsWrittenPrettyWithoutFinalLineBreak) {
    const auto text = serialise_known_cert_file(KnownCertFile{});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"schema_version\": 1,\n  \"entries\": []\n}");
}

TEST(KnownCertFileForm, TwoPinsMatchTheFixtureByteForByte) {
    const KnownCertFile file{
        1,
        {{"fe80::1", 3389, "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU",
          "2024-05-06T07:08:09.250+00:00", "2024-05-06T07:08:09.250+00:00"},
         {"server.example.com", 3390, "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0",
          "2024-05-06T07:08:10+00:00", "2024-05-06T07:08:10+00:00"}}};
    const auto text = serialise_known_cert_file(file);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, fixture("rdp_known_certs_two_pins.json"));
    const auto parsed = parse_known_cert_file(*text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, file);
}

// The byte FF never occurs in UTF-8. Writing it would produce a file that the parser itself
// refuses, so the failure has to come before anything is stored.
TEST(KnownCertFileForm, TextThatIsNotUtf8CannotBeWritten) {
    KnownCertFile file;
    file.entries.push_back({"bad\xFF", 1, "f", "t", "t"});
    EXPECT_FALSE(serialise_known_cert_file(file));
}

TEST(KnownCertFileReader, AcceptedForms) {
    const std::string array_entry = R"(["h",3389,"SHA256:x","t1","t2"])";
    const std::string nested_127 = std::string(126, '[') + std::string(126, ']');
    // In the array forms position replaces the member names: version then entries for the file,
    // and host, port, fingerprint, first seen, last seen for an entry. 4294967295 and 65535 are
    // the largest version and port that fit.
    const std::string accepted[] = {
        file_with(entry_text),
        file_with(""),
        // Array forms of the file and of an entry.
        "[1,[" + array_entry + "]]",
        file_with(array_entry),
        // Members in another order, other members skipped whatever they hold.
        R"({"entries":[],"extra":{"a":[1,2,{"b":null}]},"schema_version":4294967295})",
        R"({"schema_version":1,"entries":[{"last_seen":"t2","note":1,"host":"h","port":65535,)"
        R"("fingerprint_sha256":"f","first_seen":"t1"}]})",
        // White space around the value.
        " \t\r\n" + file_with("") + " \n\t\r",
        // 127 levels in all: the object and 126 arrays in a skipped member.
        R"({"schema_version":1,"entries":[],"deep":)" + nested_127 + "}",
    };
    for (const std::string& text : accepted) {
        const auto parsed = parse_known_cert_file(text);
        EXPECT_TRUE(parsed) << text.substr(0, 120) << ": "
                            << (parsed ? "" : parsed.error().message);
    }
}

// The parser judges types and ranges, not meaning: capitals in the host, an unprefixed fingerprint
// and an empty time all come through unchanged. Lower-casing here would alter hand-written entries
// when the file is rewritten.
TEST(KnownCertFileReader, ValuesAreReadAsTheyStand) {
    const auto parsed = parse_known_cert_file(
        R"({"schema_version":7,"entries":[{"host":"Server.EXAMPLE","port":1,)"
        R"("fingerprint_sha256":"any","first_seen":"","last_seen":"later"}]})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->schema_version, 7u);
    ASSERT_EQ(parsed->entries.size(), 1u);
    EXPECT_EQ(parsed->entries[0], (KnownCertEntry{"Server.EXAMPLE", 1, "any", "", "later"}));
}

TEST(KnownCertFileReader, RefusedForms) {
    const std::string nested_128 = std::string(127, '[') + std::string(127, ']');
    // A known member may appear only once, even with the same value twice, and none may be
    // missing. Array forms need their exact length, and only white space may follow the value.
    // Numbers must be plain integers: 4294967296 and 65536 are one past the largest version and
    // port, and 1.0 or 1e0 fail although they equal 1.
    const std::string refused[] = {
        "",
        "null",
        "[]",
        "{}",
        R"({"schema_version":1})",
        R"({"entries":[]})",
        R"({"schema_version":1,"entries":[],"schema_version":1})",
        R"({"schema_version":1,"entries":[],"entries":[]})",
        file_with(R"({"host":"h","host":"h","port":1,"fingerprint_sha256":"f","first_seen":"t",)"
                  R"("last_seen":"t"})"),
        file_with(R"({"host":"h","port":1,"fingerprint_sha256":"f","first_seen":"t"})"),
        file_with(R"(["h",1,"f","t"])"),
        file_with(R"(["h",1,"f","t","t","extra"])"),
        "[1,[],3]",
        file_with(entry_text) + "x",
        file_with(entry_text) + "{}",
        file_with(entry_text) + std::string(1, '\0'),
        "\xEF\xBB\xBF" + file_with(""),
        file_with("", "-1"),
        file_with("", "4294967296"),
        file_with("", "1.0"),
        file_with("", "1e0"),
        file_with("", "\"1\""),
        file_with("", "null"),
        R"({"schema_version":1,"entries":{}})",
        R"({"schema_version":1,"entries":null})",
        file_with(R"({"host":"h","port":65536,"fingerprint_sha256":"f","first_seen":"t",)"
                  R"("last_seen":"t"})"),
        file_with(R"({"host":"h","port":-1,"fingerprint_sha256":"f","first_seen":"t",)"
                  R"("last_seen":"t"})"),
        file_with(R"({"host":null,"port":1,"fingerprint_sha256":"f","first_seen":"t",)"
                  R"("last_seen":"t"})"),
        file_with(R"({"host":"h","port":1,"fingerprint_sha256":5,"first_seen":"t",)"
                  R"("last_seen":"t"})"),
        // A byte that is not UTF-8 inside a text.
        file_with("{\"host\":\"\xFF\",\"port\":1,\"fingerprint_sha256\":\"f\",\"first_seen\":\"t\","
                  "\"last_seen\":\"t\"}"),
        file_with(entry_text + ","),
        "{\"schema_version\":1,\"entries\":[]} // comment",
        // 128 levels: too deep even where the value would be skipped.
        R"({"schema_version":1,"entries":[],"deep":)" + nested_128 + "}",
    };
    for (const std::string& text : refused) {
        const auto parsed = parse_known_cert_file(text);
        EXPECT_FALSE(parsed) << text.substr(0, 120);
        // An unexpected success has no error to read; it is already recorded above, and the loop
        // goes on with the other rows.
        if (!parsed) {
            EXPECT_FALSE(parsed.error().message.empty());
        }
    }
}

struct TimeCase {
    std::int64_t seconds;
    std::uint32_t nanos;
    std::string_view expected;
};

// The shortest width that loses nothing is used: 250'000'000 ns gives .250, 120'000 ns needs
// microseconds and gives .000120, and 1 ns needs all nine digits. 951782400 falls on the leap day
// of a century year, and 253402300799 is the last second with a four-digit year.
TEST(Rfc3339Utc, FractionOnlyWhenNotZeroInThreeSixOrNineDigits) {
    const TimeCase table[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {1714979289, 250'000'000, "2024-05-06T07:08:09.250+00:00"},
        {1714979289, 123'456'000, "2024-05-06T07:08:09.123456+00:00"},
        {1714979289, 1, "2024-05-06T07:08:09.000000001+00:00"},
        {1714979289, 120'000, "2024-05-06T07:08:09.000120+00:00"},
        {1714979289, 999'999'999, "2024-05-06T07:08:09.999999999+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
        {253402300799, 0, "9999-12-31T23:59:59+00:00"},
    };
    for (const TimeCase& c : table) {
        EXPECT_EQ(rfc3339_utc(c.seconds, c.nanos), c.expected);
    }
    // The current time cannot be predicted, so only the fixed parts are checked: the offset at the
    // end, and the T at index 10, just after the ten characters of the date.
    const std::string now = rfc3339_utc_now();
    EXPECT_TRUE(now.ends_with("+00:00")) << now;
    EXPECT_EQ(now[10], 'T');
}

}  // namespace
}  // namespace talvik::rdp

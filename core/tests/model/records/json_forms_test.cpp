/*
 * Pins how host lists and settings are read from and written to JSON, how import previews are
 * written and how connect requests are read. Fixture files are compared with records built in
 * code, so reader and writer are checked apart before the round trips join them. Refusals are
 * table driven: host_text builds a valid host with chosen members replaced, bad wraps it in an
 * array, and the parameterised suite looks for a fragment of the error message. Positions in those
 * fragments depend on the exact spacing that host_text writes.
 */
#include "model/records/json_forms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvik::model {
namespace {

// Returns the bytes as stored: binary mode leaves line ends alone and stream buffer iterators do
// not skip white space, which the byte-for-byte comparisons rely on. A file that cannot be opened
// fails the test and yields an empty string.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TALVIK_TEST_DATA) + "/json/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The writer appends to its buffer, so starting from an empty string makes the result the document
// alone.
std::string pretty(const std::vector<HostProfile>& hosts) {
    std::string out;
    write_host_list_pretty_json(hosts, out);
    return out;
}

// Records a failure and returns an empty list when the text is refused, because an ASSERT macro
// cannot be used in a function that returns a value. The calling test goes on, which is why
// several tests assert the size before they index the result. The streamed error() is evaluated
// when the check has failed.
std::vector<HostProfile> parsed_hosts(std::string_view text) {
    auto hosts = parse_host_list_json(text);
    EXPECT_TRUE(hosts.has_value()) << hosts.error().message;
    return hosts.has_value() ? std::move(*hosts) : std::vector<HostProfile>{};
}

// Leaves the other members at their defaults, which WritesAbsentValuesAsNull spells out: schema
// version 1, port 22, empty group and notes, automatic authentication, keepalive 30, ssh and no
// rdp.
HostProfile ssh_host(std::string id) {
    HostProfile host;
    host.id = std::move(id);
    host.name = "n";
    host.host = "h";
    host.username = "u";
    return host;
}

// The hosts that hosts_pretty.json and hosts_compact.json hold.
std::vector<HostProfile> sample_hosts() {
    // Order matters, since the lists are compared element by element and the written text byte by
    // byte. Between them the hosts use the four kinds of authentication and both protocols, and
    // hold the largest 16-bit, 32-bit and 64-bit values.
    std::vector<HostProfile> hosts;

    HostProfile web;
    web.id = "7f3c2a10-0001";
    web.name = "生产 web-01";
    web.host = "web01.example.com";
    web.port = 22;
    web.username = "deploy";
    web.group = "生产";
    web.notes =
        "line one\nline two\ttabbed \"quoted\" back\\slash /solidus \x01\b\f\r\x1f \x7f raw, é, "
        "中文, 😀";
    web.auth = AuthAuto{};
    hosts.push_back(web);

    HostProfile bastion;
    bastion.schema_version = 4294967295U;
    bastion.id = "7f3c2a10-0002";
    bastion.name = "bastion";
    bastion.host = "10.0.0.1";
    bastion.port = 2222;
    bastion.username = "ops";
    bastion.auth = AuthAgent{};
    // The largest 64-bit value. Going through a double would round it to 18446744073709551616, so
    // equality shows that it is handled as an integer throughout.
    bastion.keepalive_secs = 18446744073709551615ULL;
    hosts.push_back(bastion);

    HostProfile build;
    build.id = "7f3c2a10-0003";
    build.name = "build box";
    build.host = "build.internal";
    build.port = 65535;
    build.username = "ci";
    build.group = "CI";
    build.auth = AuthPrivateKey{"~/.ssh/id_ed25519", true};
    // Zero is a value of its own here and differs from the default of 30, so code that took it for
    // unset would be noticed.
    build.keepalive_secs = 0;
    hosts.push_back(build);

    HostProfile desk;
    desk.id = "7f3c2a10-0004";
    desk.name = "Windows desk";
    desk.host = "desk.corp.example";
    desk.port = 3389;
    desk.username = "alice";
    desk.group = "Office";
    desk.auth = AuthPassword{true};
    desk.protocol = HostProtocol::rdp;
    // The values stand for domain, width, height, adaptive resolution, scale percent, clipboard
    // and security, in that order; the two bare booleans are easy to swap.
    desk.rdp = RdpConfig{"CORP", 1920, 1080, false, 125, false, RdpSecurityPolicy::tls_only};
    hosts.push_back(desk);

    HostProfile lab;
    lab.id = "7f3c2a10-0005";
    lab.name = "lab";
    lab.host = "lab.example";
    lab.port = 3389;
    lab.username = "bob";
    lab.group = "Office";
    lab.auth = AuthPassword{false};
    lab.protocol = HostProtocol::rdp;
    lab.rdp = RdpConfig{
        std::nullopt, std::nullopt, std::nullopt, true, 100, true, RdpSecurityPolicy::nla_tls};
    hosts.push_back(lab);
    return hosts;
}

TEST(HostListJson, ReadsTheFileIntoRecords) {
    EXPECT_EQ(parsed_hosts(fixture("hosts_pretty.json")), sample_hosts());
    EXPECT_EQ(parsed_hosts(fixture("hosts_compact.json")), sample_hosts());
}

TEST(HostListJson, WritesThePrettyFormByteForByte) {
    EXPECT_EQ(pretty(sample_hosts()), fixture("hosts_pretty.json"));
}

TEST(HostListJson, WritesTheCompactFormByteForByte) {
    EXPECT_EQ(serialize_host_list_json(sample_hosts()), fixture("hosts_compact.json"));
}

TEST(HostListJson, BothFormsAreWhatNlohmannWritesForTheSameDocument) {
    // The interface and other tools read these files with ordinary JSON libraries.
    const auto document = nlohmann::ordered_json::parse(fixture("hosts_pretty.json"));
    // ordered_json keeps members in file order, whereas the plain json type sorts its keys and
    // would give a different text. dump(2) indents by two spaces, and dump() without an argument
    // writes no white space between tokens.
    EXPECT_EQ(pretty(sample_hosts()), document.dump(2));
    EXPECT_EQ(serialize_host_list_json(sample_hosts()), document.dump());
}

TEST(HostListJson, WritingAppendsToTheBuffer) {
    // The buffer starts with text in it, since a writer that cleared its buffer first would pass
    // unnoticed with an empty one.
    std::string out = "x";
    write_host_list_pretty_json({}, out);
    EXPECT_EQ(out, "x[]");
}

TEST(HostListJson, EmptyListIsTwoBracketsInBothForms) {
    EXPECT_EQ(pretty({}), "[]");
    EXPECT_EQ(serialize_host_list_json({}), "[]");
    EXPECT_TRUE(parsed_hosts("[]").empty());
    EXPECT_TRUE(parsed_hosts(" [ \n ] \n").empty());
}

TEST(HostListJson, OlderRecordsReadWithDefaultsAndWriteBackInFull) {
    // No protocol or rdp, keys out of order, kind last, an unrecognised key with a nested value,
    // a stray key for an agent host, a one-key object naming the protocol, an empty rdp object.
    const auto hosts = parsed_hosts(fixture("legacy_hosts.json"));
    // Asserted rather than expected, because the lines below index both elements and would read
    // past the end of a shorter list.
    ASSERT_EQ(hosts.size(), 2U);
    EXPECT_EQ(hosts[0].protocol, HostProtocol::ssh);
    EXPECT_FALSE(hosts[0].rdp.has_value());
    EXPECT_EQ(hosts[0].auth, AuthConfig{AuthPassword{false}});
    EXPECT_EQ(hosts[1].auth, AuthConfig{AuthAgent{}});
    EXPECT_EQ(hosts[1].protocol, HostProtocol::rdp);
    ASSERT_TRUE(hosts[1].rdp.has_value());
    // An empty rdp object gives a config that is present and full of defaults, which is not the
    // same as a missing or null rdp.
    EXPECT_EQ(*hosts[1].rdp, RdpConfig{});
    // Pins the default values themselves: the comparison with RdpConfig{} above would still hold
    // if a default changed.
    EXPECT_FALSE(hosts[1].rdp->adaptive_resolution);
    EXPECT_EQ(hosts[1].rdp->scale_percent, 100);
    EXPECT_TRUE(hosts[1].rdp->clipboard_enabled);
    EXPECT_EQ(hosts[1].rdp->security, RdpSecurityPolicy::nla_tls);

    EXPECT_EQ(pretty(hosts), fixture("legacy_hosts_written.json"));
}

// In the array form, position takes the place of the key. Trailing members that have a default may
// be left off: a host may stop before protocol or before rdp, and an RdpConfig anywhere after its
// height.
TEST(HostListJson, ReadsTheArrayFormsOfRecords) {
    const auto hosts = parsed_hosts(fixture("array_forms.json"));
    ASSERT_EQ(hosts.size(), 4U);
    EXPECT_EQ(hosts[0].auth, AuthConfig(AuthPrivateKey{"/k", false}));
    EXPECT_EQ(hosts[0].protocol, HostProtocol::ssh);
    EXPECT_FALSE(hosts[0].rdp);
    EXPECT_EQ(hosts[1].auth, AuthConfig(AuthPassword{true}));
    // The outer parentheses keep the preprocessor from taking the commas between the braces as
    // separators of macro arguments.
    EXPECT_EQ(hosts[1].rdp,
              (RdpConfig{std::nullopt, 1280, 720, false, 100, true, RdpSecurityPolicy::nla_tls}));
    EXPECT_EQ(hosts[2].rdp, (RdpConfig{"DOM", std::nullopt, std::nullopt, true, 150, false,
                                       RdpSecurityPolicy::tls_only}));
    EXPECT_EQ(hosts[3].auth, AuthConfig(AuthAgent{}));
    EXPECT_FALSE(hosts[3].rdp);
}

// Compares records and not text, because a legacy or array file is written back in the full object
// form and so differs from its source.
TEST(HostListJson, RoundTripsEveryRecord) {
    for (const std::string name : {"hosts_pretty.json", "legacy_hosts.json", "array_forms.json"}) {
        const auto hosts = parsed_hosts(fixture(name));
        EXPECT_EQ(parsed_hosts(pretty(hosts)), hosts) << name;
        EXPECT_EQ(parsed_hosts(serialize_host_list_json(hosts)), hosts) << name;
    }
}

TEST(HostListJson, WritesControlCharactersAsNlohmannDoes) {
    std::string every;
    for (int c = 1; c < 0x80; ++c) {
        every += static_cast<char>(c);
    }
    // The null byte is added through a counted string, as appending a literal would stop at it.
    // U+0080 and U+009F are the two ends of the control characters beyond ASCII, which nlohmann
    // leaves unescaped by default.
    every += std::string(1, '\0') + "\xC2\x80\xC2\x9F é";
    HostProfile host = ssh_host("c");
    host.notes = every;
    const std::string text = serialize_host_profile_json(host);
    const auto notes = nlohmann::json(every).dump();
    // The comma after the value makes the match cover the whole of notes, up to where the next
    // member begins.
    EXPECT_NE(text.find("\"notes\":" + notes + ","), std::string::npos) << text;
    EXPECT_EQ(parsed_hosts("[" + text + "]").front().notes, every);
}

TEST(HostListJson, FileFixturesFailWhereTheyShould) {
    const auto duplicate = parse_host_list_json(fixture("duplicate_key.json"));
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().message, "hosts[0]: key `port` given twice at line 13, column 13");

    const auto bom = parse_host_list_json(fixture("bom.json"));
    ASSERT_FALSE(bom.has_value());
    // The message must name the byte-order mark, so that a reader of the error learns more than
    // that the first character is invalid.
    EXPECT_NE(bom.error().message.find("byte-order mark"), std::string::npos);
}

// One host as JSON text with chosen members replaced (nullopt removes one, an unknown key is
// added at the end), written on one line so that columns are easy to count.
using Override = std::pair<std::string, std::optional<std::string>>;

// raw_tail goes in just before the closing brace and must bring its own leading comma. It is the
// way to repeat a key, because an override replaces the member it names: `, "rdp": null` gives a
// host with rdp twice.
std::string host_text(const std::vector<Override>& overrides, const std::string& raw_tail = "") {
    std::vector<std::pair<std::string, std::optional<std::string>>> members{
        {"schema_version", "1"},  {"id", "\"i\""},         {"name", "\"n\""},
        {"host", "\"h\""},        {"port", "22"},          {"username", "\"u\""},
        {"group", "\"\""},        {"notes", "\"\""},       {"auth", R"({"kind": "auto"})"},
        {"keepalive_secs", "30"}, {"protocol", "\"ssh\""}, {"rdp", "null"},
    };
    for (const auto& [key, raw] : overrides) {
        // A member that an earlier override added is found here as well, so of two overrides with
        // the same key the later one wins.
        auto it = std::find_if(members.begin(), members.end(),
                               [&](const auto& member) { return member.first == key; });
        if (it == members.end()) {
            members.emplace_back(key, raw);
        } else {
            it->second = raw;
        }
    }
    std::string text = "{";
    for (const auto& [key, raw] : members) {
        if (raw) {
            // A size above 1 means that some member already follows the brace. Testing this rather
            // than the loop position avoids a leading comma when the first members are removed:
            // without schema_version the text starts `{"id": "i", "name"`.
            text += (text.size() > 1 ? ", \"" : "\"") + key + "\": " + *raw;
        }
    }
    return text + raw_tail + "}";
}

// name becomes part of a test name, so it may hold letters, digits and underscores and must be
// unique within its instantiation. fragment needs to occur somewhere in the error message, not to
// equal it.
struct BadHosts {
    std::string name;
    std::string text;
    std::string fragment;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to show the parameter of
// a failing case as JSON; without it the struct would be printed as raw bytes.
void PrintTo(const BadHosts& bad_hosts, std::ostream* out) {
    *out << bad_hosts.text;
}

// The bracket in front puts the host's opening brace at column 2 and makes its path `hosts[0]`;
// the columns and paths in the fragments follow from that.
BadHosts bad(std::string name, const std::vector<Override>& overrides, std::string fragment) {
    return BadHosts{std::move(name), "[" + host_text(overrides) + "]", std::move(fragment)};
}

class HostListJsonRefuses : public testing::TestWithParam<BadHosts> {};

TEST_P(HostListJsonRefuses, NamingWhatFailed) {
    const auto hosts = parse_host_list_json(GetParam().text);
    ASSERT_FALSE(hosts.has_value()) << GetParam().text;
    EXPECT_NE(hosts.error().message.find(GetParam().fragment), std::string::npos)
        << hosts.error().message;
}

// Column 69 is where the port value starts, since `[{"schema_version": 1, "id": "i", "name": "n",
// "host": "h", "port": ` takes 68 characters. `-0` is refused although it equals zero, and `22.0`
// because its fraction part makes it no integer. A value outside the 64-bit range is reported as a
// number rather than an integer, and one of 401 digits, too large even for a double, as a number
// overflow.
INSTANTIATE_TEST_SUITE_P(
    Integers, HostListJsonRefuses,
    testing::Values(
        bad("PortTooLarge", {{"port", "70000"}},
            "hosts[0].port: integer `70000` is out of range 0 to 65535 at line 1, column 69"),
        bad("PortOneTooLarge", {{"port", "65536"}}, "out of range 0 to 65535"),
        bad("PortNegative", {{"port", "-1"}}, "hosts[0].port: integer `-1` is out of range"),
        bad("PortMinusZero", {{"port", "-0"}}, "integer `-0` is out of range"),
        bad("PortWithFraction", {{"port", "22.0"}},
            "hosts[0].port: expected an unsigned 16-bit integer, found number `22.0`"),
        bad("PortWithExponent", {{"port", "1e2"}}, "found number `1e2`"),
        bad("PortAsString", {{"port", "\"22\""}}, "found string \"22\""),
        bad("PortNull", {{"port", "null"}}, "expected an unsigned 16-bit integer, found null"),
        bad("KeepaliveBeyond64Bits", {{"keepalive_secs", "18446744073709551616"}},
            "number `18446744073709551616` is out of range 0 to 18446744073709551615"),
        bad("KeepaliveHuge", {{"keepalive_secs", "1" + std::string(400, '0')}}, "number overflow"),
        bad("SchemaBeyond32Bits", {{"schema_version", "4294967296"}},
            "hosts[0].schema_version: integer `4294967296` is out of range 0 to 4294967295"),
        bad("SchemaVeryNegative", {{"schema_version", "-99999999999999999999"}},
            "number `-99999999999999999999` is out of range"),
        bad("ScaleTooLarge", {{"protocol", "\"rdp\""}, {"rdp", R"({"scale_percent": 65536})"}},
            "hosts[0].rdp.scale_percent: integer `65536` is out of range"),
        bad("WidthFraction", {{"rdp", R"({"width": 1.5})"}},
            "hosts[0].rdp.width: expected an unsigned 16-bit integer")),
    [](const testing::TestParamInfo<BadHosts>& case_info) { return case_info.param.name; });

// A missing key is reported at the start of its object, here column 2, as there is no member to
// point at. With both id and name gone, id is the one reported: the order of the record decides,
// not the order of the overrides, which list name first.
INSTANTIATE_TEST_SUITE_P(
    Keys, HostListJsonRefuses,
    testing::Values(
        bad("MissingGroup", {{"group", std::nullopt}},
            "hosts[0]: missing key `group` at line 1, column 2"),
        bad("MissingNotes", {{"notes", std::nullopt}}, "missing key `notes`"),
        bad("MissingIdAndNameNamesId", {{"name", std::nullopt}, {"id", std::nullopt}},
            "missing key `id`"),
        bad("MissingAuth", {{"auth", std::nullopt}}, "missing key `auth`"),
        bad("MissingKeepalive", {{"keepalive_secs", std::nullopt}}, "missing key `keepalive_secs`"),
        bad("IdIsNumber", {{"id", "7"}}, "hosts[0].id: expected a string, found integer `7`"),
        bad("NameIsNull", {{"name", "null"}}, "hosts[0].name: expected a string, found null"),
        bad("GroupIsArray", {{"group", "[]"}}, "hosts[0].group: expected a string, found array")),
    [](const testing::TestParamInfo<BadHosts>& case_info) { return case_info.param.name; });

// Names are matched with their case. An object with the name as its one key and null as its value
// is accepted in place of a string, so the object cases show its limits: another value, a second
// key and an unknown key are each refused.
INSTANTIATE_TEST_SUITE_P(
    Names, HostListJsonRefuses,
    testing::Values(
        bad("ProtocolNull", {{"protocol", "null"}},
            "hosts[0].protocol: expected a string naming one of `ssh`, `rdp`, found null"),
        bad("ProtocolCapitals", {{"protocol", "\"SSH\""}},
            "hosts[0].protocol: unknown name \"SSH\", expected one of `ssh`, `rdp`"),
        bad("ProtocolObjectWithValue", {{"protocol", R"({"rdp": 1})"}},
            "expected null as the value of `rdp`, found integer `1`"),
        bad("ProtocolObjectTwoKeys", {{"protocol", R"({"rdp": null, "ssh": null})"}},
            "expected a string naming one of `ssh`, `rdp`, found object"),
        bad("ProtocolObjectUnknownKey", {{"protocol", R"({"telnet": null})"}},
            "unknown name \"telnet\", expected one of `ssh`, `rdp`"),
        bad("SecurityUnknown", {{"rdp", R"({"security": "tls"})"}},
            "hosts[0].rdp.security: unknown name \"tls\", expected one of `nla_tls`, `tls_only`"),
        bad("KindCapital", {{"auth", R"({"kind": "Agent"})"}},
            "hosts[0].auth.kind: unknown name \"Agent\", expected one of `auto`, `agent`, "
            "`password`, `private_key`")),
    [](const testing::TestParamInfo<BadHosts>& case_info) { return case_info.param.name; });

// The kind decides which other keys are required, and it may come after them, so those keys can be
// judged once the whole object has been seen. In the array form the kind comes first and fixes the
// length, itself included: 1 value for agent, 2 for password and 3 for private_key. That is why
// `["password"]` counts as 1 value found where 2 are expected.
INSTANTIATE_TEST_SUITE_P(
    Auth, HostListJsonRefuses,
    testing::Values(
        bad("MissingKind", {{"auth", R"({"save_to_keyring": true})"}},
            "hosts[0].auth: missing key `kind`"),
        bad("KindTwice", {{"auth", R"({"kind": "auto", "kind": "auto"})"}},
            "hosts[0].auth: key `kind` given twice"),
        bad("PasswordWithoutSaveToKeyring", {{"auth", R"({"kind": "password"})"}},
            "hosts[0].auth: missing key `save_to_keyring`"),
        bad("PasswordSaveToKeyringTwice",
            {{"auth",
              R"({"save_to_keyring": true, "kind": "password", "save_to_keyring": false})"}},
            "hosts[0].auth: key `save_to_keyring` given twice"),
        bad("PasswordSaveToKeyringNotBoolean",
            {{"auth", R"({"kind": "password", "save_to_keyring": 1})"}},
            "hosts[0].auth.save_to_keyring: expected a boolean, found integer `1`"),
        bad("PrivateKeyWithoutPath",
            {{"auth", R"({"kind": "private_key", "save_passphrase": true})"}},
            "missing key `path`"),
        bad("PrivateKeyWithoutSavePassphrase",
            {{"auth", R"({"path": "/k", "kind": "private_key"})"}},
            "missing key `save_passphrase`"),
        bad("AuthIsString", {{"auth", "\"auto\""}},
            "hosts[0].auth: expected AuthConfig as an object or array, found string \"auto\""),
        bad("AuthEmptyArray", {{"auth", "[]"}}, "kind name as the first value"),
        bad("AuthAgentArrayWithMore", {{"auth", R"(["agent", true])"}},
            "expected 1 value in the array form of AuthConfig `agent`, found 2"),
        bad("AuthPasswordArrayShort", {{"auth", R"(["password"])"}},
            "expected 2 values in the array form of AuthConfig `password`, found 1"),
        bad("AuthPrivateKeyArrayLong", {{"auth", R"(["private_key", "/k", true, 1])"}},
            "expected 3 values in the array form of AuthConfig `private_key`, found 4")),
    [](const testing::TestParamInfo<BadHosts>& case_info) { return case_info.param.name; });

// Null means absent for domain, width and height, but is refused for the members that have a plain
// default; those are left out to get it. Most cases keep the protocol at ssh, which shows that rdp
// is checked whatever the protocol. `[null, 1]` is too short because the height has to be given,
// if only as null.
INSTANTIATE_TEST_SUITE_P(
    Rdp, HostListJsonRefuses,
    testing::Values(
        bad("AdaptiveNull", {{"rdp", R"({"adaptive_resolution": null})"}},
            "hosts[0].rdp.adaptive_resolution: expected a boolean, found null"),
        bad("ClipboardNull", {{"rdp", R"({"clipboard_enabled": null})"}}, "found null"),
        bad("ScaleNull", {{"rdp", R"({"scale_percent": null})"}}, "found null"),
        bad("SecurityNull", {{"rdp", R"({"security": null})"}}, "found null"),
        bad("DomainNumber", {{"rdp", R"({"domain": 5})"}},
            "hosts[0].rdp.domain: expected a string"),
        bad("WidthTwice", {{"rdp", R"({"width": 1, "width": 2})"}}, "key `width` given twice"),
        bad("RdpString", {{"rdp", "\"none\""}},
            "hosts[0].rdp: expected RdpConfig as an object or array, found string"),
        bad("RdpArrayWithoutSize", {{"rdp", "[null, 1]"}},
            "expected 3 to 7 values in the array form of RdpConfig, found 2"),
        bad("RdpArrayTooLong", {{"rdp", R"([null, null, null, false, 100, true, "nla_tls", 1])"}},
            "expected 3 to 7 values in the array form of RdpConfig, found 8")),
    [](const testing::TestParamInfo<BadHosts>& case_info) { return case_info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Documents, HostListJsonRefuses,
    testing::Values(
        BadHosts{"Object", R"({"hosts": []})",
                 "hosts: expected an array of HostProfile, found object at line 1, column 1"},
        BadHosts{"String", R"("[]")", "hosts: expected an array of HostProfile, found string"},
        BadHosts{"ElementNotRecord", "[1]",
                 "hosts[0]: expected HostProfile as an object or array, found integer `1`"},
        BadHosts{"SecondValue", "[]\n[]", "invalid JSON at line 2, column 1"},
        BadHosts{"TrailingComma", "[" + host_text({}) + ",]", "invalid JSON at line 1"},
        BadHosts{"Bom", "\xEF\xBB\xBF[]", "byte-order mark"},
        BadHosts{"RepeatedId", "[" + host_text({}, R"(, "x": 1, "id": "j")") + "]",
                 "hosts[0]: key `id` given twice at line 1, column 210"},
        BadHosts{"RepeatedRdp", "[" + host_text({}, R"(, "rdp": null)") + "]",
                 "hosts[0]: key `rdp` given twice"},
        BadHosts{"SecondElementFails",
                 "[" + host_text({}) + ",\n " + host_text({{"port", "-5"}}) + "]",
                 "hosts[1].port: integer `-5` is out of range 0 to 65535 at line 2, column 69"},
        BadHosts{"HostArrayTooShort", R"([[1, "i", "n", "h", 22, "u", "", "", ["auto"]]])",
                 "hosts[0]: expected 10 to 12 values in the array form of HostProfile, found 9"},
        BadHosts{"HostArrayTooLong",
                 R"([[1, "i", "n", "h", 22, "u", "", "", ["auto"], 30, "ssh", null, 0]])",
                 "found 13"},
        BadHosts{"HostArrayNullProtocol",
                 R"([[1, "i", "n", "h", 22, "u", "", "", ["auto"], 30, null]])",
                 "hosts[0].protocol: expected a string naming one of"}),
    [](const testing::TestParamInfo<BadHosts>& case_info) { return case_info.param.name; });

// Complements the Integers cases: the bounds themselves must be read, while one step beyond them,
// such as 65536 for the port, is refused.
TEST(HostListJson, ReadsTheLimitsOfEachWidth) {
    const auto hosts = parsed_hosts(
        "[" +
        host_text({{"schema_version", "4294967295"},
                   {"port", "0"},
                   {"keepalive_secs", "18446744073709551615"}}) +
        "," + host_text({{"schema_version", "0"}, {"port", "65535"}, {"keepalive_secs", "0"}}) +
        "]");
    ASSERT_EQ(hosts.size(), 2U);
    EXPECT_EQ(hosts[0].schema_version, 4294967295U);
    EXPECT_EQ(hosts[0].port, 0) << "a port of 0 is refused by validation, not by reading";
    EXPECT_EQ(hosts[0].keepalive_secs, 18446744073709551615ULL);
    EXPECT_EQ(hosts[1].schema_version, 0U);
    EXPECT_EQ(hosts[1].port, 65535);
}

TEST(HostListJson, SkipsUnrecognisedKeysWhateverTheirValue) {
    // Keys compare exactly: "Port" and " id" are not record keys. Repeated unknown keys are no
    // fault, and a skipped value may nest beyond the depth that records may use.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // The keys `extra` and `more` occur twice, once as an override and once in the tail. The
    // second `extra` is 2 to the power of 64, which a 64-bit record member would refuse as out of
    // range.
    const auto skipped =
        parsed_hosts("[" +
                     host_text({{"Port", "\"x\""}, {"extra", deep}, {"more", "-1.5"}, {" id", "0"}},
                               R"(, "more": {"a": null}, "extra": 18446744073709551616)") +
                     "]");
    ASSERT_EQ(skipped.size(), 1U);
    // `Port` holds a string and ` id` a number, so taking either for the record key would have
    // made the read fail or changed these values.
    EXPECT_EQ(skipped[0].port, 22);
    EXPECT_EQ(skipped[0].id, "i");
}

// The first host gives path twice and as a number, which private_key would not accept. The agent
// kind, read last, has no use for path, so neither fault is reported. The second host does the
// same with save_to_keyring and names its kind by the object form.
TEST(HostListJson, AuthKeysAreIgnoredForAutoAndAgent) {
    const auto hosts = parsed_hosts(
        "[" + host_text({{"auth", R"({"path": 1, "path": 2, "kind": "agent"})"}}) + "," +
        host_text({{"auth", R"({"save_to_keyring": "x", "kind": {"auto": null}})"}}) + "]");
    ASSERT_EQ(hosts.size(), 2U);
    EXPECT_EQ(hosts[0].auth, AuthConfig{AuthAgent{}});
    EXPECT_EQ(hosts[1].auth, AuthConfig{AuthAuto{}});
}

TEST(HostListJson, WritesAbsentValuesAsNull) {
    HostProfile host = ssh_host("s");
    EXPECT_EQ(serialize_host_profile_json(host),
              R"({"schema_version":1,"id":"s","name":"n","host":"h","port":22,"username":"u",)"
              R"("group":"","notes":"","auth":{"kind":"auto"},"keepalive_secs":30,)"
              R"("protocol":"ssh","rdp":null})");
    host.protocol = HostProtocol::rdp;
    host.auth = AuthPassword{true};
    // A config that is present but has absent members is written as an object with nulls inside,
    // unlike the absent rdp above, which becomes a single null.
    host.rdp = RdpConfig{};
    EXPECT_EQ(serialize_host_profile_json(host),
              R"({"schema_version":1,"id":"s","name":"n","host":"h","port":22,"username":"u",)"
              R"("group":"","notes":"","auth":{"kind":"password","save_to_keyring":true},)"
              R"("keepalive_secs":30,"protocol":"rdp","rdp":{"domain":null,"width":null,)"
              R"("height":null,"adaptive_resolution":false,"scale_percent":100,)"
              R"("clipboard_enabled":true,"security":"nla_tls"}})");
}

TEST(HostListJson, ReplacesBrokenUtf8RatherThanWriteAnUnreadableFile) {
    // Text can reach a record from sources that do not check UTF-8 (an imported config file);
    // the file written must still load.
    HostProfile host = ssh_host("u");
    // 0xE9 opens a three-byte UTF-8 sequence, but the string ends there. The one broken byte turns
    // into U+FFFD, whose UTF-8 form is the three bytes EF BF BD expected below.
    host.name = "caf\xE9";
    const auto hosts = parsed_hosts(pretty({host}));
    ASSERT_EQ(hosts.size(), 1U);
    EXPECT_EQ(hosts[0].name, "caf\xEF\xBF\xBD");
}

TEST(ImportPreviewJson, IsWrittenCompact) {
    ImportPreview preview;
    EXPECT_EQ(serialize_import_preview_json(preview), R"({"profiles":[],"skipped":[]})");
    preview.profiles.push_back(ssh_host("a"));
    preview.skipped = {"Host * skipped", "“quoted”\n"};
    // Profiles are embedded in exactly the form that serialize_host_profile_json gives. In the
    // skipped texts the newline is escaped, while the curly quotes stay as they are because JSON
    // does not require escaping them.
    EXPECT_EQ(serialize_import_preview_json(preview),
              R"({"profiles":[)" + serialize_host_profile_json(preview.profiles[0]) +
                  R"(],"skipped":["Host * skipped","“quoted”\n"]})");
}

// Parses text into the value tree that the read functions take. As in parsed_hosts, a refusal is
// recorded and the test goes on, here with a default value.
json::Value argument(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << value.error().message;
    return value.has_value() ? std::move(*value) : json::Value{};
}

TEST(CommandArgumentJson, ReadsAProfileAndAList) {
    const auto host = read_host_profile(argument(host_text({{"port", "2022"}})));
    ASSERT_TRUE(host.has_value()) << host.error().message;
    EXPECT_EQ(host->port, 2022);

    const auto list = read_host_list(argument("[" + host_text({}) + "]"));
    ASSERT_TRUE(list.has_value()) << list.error().message;
    EXPECT_EQ(list->size(), 1U);
}

TEST(CommandArgumentJson, ValuesBuiltInMemoryHaveNoPositionInTheirErrors) {
    // The other required keys are missing too, yet the wrong type of id is what gets reported: the
    // members that are present are read before the missing ones are looked for.
    const json::Value value = json::Value::object({{"id", json::Value::unsigned_integer(1)}});
    const auto host = read_host_profile(value);
    ASSERT_FALSE(host.has_value());
    // Comparing the whole message, not a fragment, shows that no line and column follow it. The
    // root is called `profile` here, where a parsed list uses `hosts[0]`.
    EXPECT_EQ(host.error().message, "profile.id: expected a string, found integer `1`");

    const auto scalar = read_host_profile(json::Value::boolean(true));
    ASSERT_FALSE(scalar.has_value());
    EXPECT_EQ(scalar.error().message,
              "profile: expected HostProfile as an object or array, found boolean `true`");

    const auto deep = read_host_profile(json::Value::too_deep());
    ASSERT_FALSE(deep.has_value());
    // This depth limit concerns values that a record reads; the value of an unknown key may nest
    // deeper, as the 5000 brackets in SkipsUnrecognisedKeysWhateverTheirValue show.
    EXPECT_NE(deep.error().message.find("nested deeper than 127 levels"), std::string::npos);
}

TEST(CommandArgumentJson, ReadsAConnectRequest) {
    const auto request =
        read_connect_request(argument(R"({"tab_id": "tab-1", "profile": )" + host_text({}) + "}"));
    ASSERT_TRUE(request.has_value()) << request.error().message;
    EXPECT_EQ(request->tab_id, "tab-1");
    EXPECT_EQ(request->profile.id, "i");

    // In the array form the profile comes first and the tab id second, even though the object
    // above lists them the other way round.
    const auto as_array = read_connect_request(argument("[" + host_text({}) + ", \"t\"]"));
    ASSERT_TRUE(as_array.has_value()) << as_array.error().message;
    EXPECT_EQ(as_array->tab_id, "t");
}

TEST(CommandArgumentJson, RefusesABrokenConnectRequest) {
    // Paths begin at `request` and go down through the members, so a bad port inside the profile
    // is reported as `request.profile.port`. The array form has no optional tail here: a lone
    // profile is refused because both values are needed.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"profile": )" + host_text({}) + "}", "request: missing key `tab_id`"},
        {R"({"profile": )" + host_text({}) + R"(, "tab_id": 3})",
         "request.tab_id: expected a string, found integer `3`"},
        {R"({"tab_id": "t"})", "request: missing key `profile`"},
        {R"({"tab_id": "t", "profile": )" + host_text({{"port", "70000"}}) + "}",
         "request.profile.port: integer `70000` is out of range"},
        {R"("tab")", "request: expected ConnectRequest as an object or array"},
        {"[" + host_text({}) + "]", "expected 2 values in the array form of ConnectRequest"},
    };
    for (const auto& [text, fragment] : cases) {
        const auto request = read_connect_request(argument(text));
        ASSERT_FALSE(request.has_value()) << text;
        EXPECT_NE(request.error().message.find(fragment), std::string::npos)
            << request.error().message;
    }
}

TEST(SettingsJson, WritesBothFormsAndReadsThemBack) {
    const Settings settings{1, "暗色 \"solar\"", 45};
    std::string out;
    write_settings_pretty_json(settings, out);
    EXPECT_EQ(out, fixture("settings_pretty.json"));
    EXPECT_EQ(serialize_settings_json(settings),
              R"({"schema_version":1,"theme":"暗色 \"solar\"","default_keepalive_secs":45})");
    // Reads back the pretty text that was just matched against the fixture, so the file form is
    // covered in both directions.
    const auto read = parse_settings_json(out);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, settings);
}

TEST(SettingsJson, ReadsAnyOrderExtraKeysAndTheArrayForm) {
    const auto reordered = parse_settings_json(
        R"({"default_keepalive_secs": 0, "extra": {"a": [1]}, "theme": "", "schema_version": 7})");
    ASSERT_TRUE(reordered.has_value()) << reordered.error().message;
    // An empty theme, a keepalive of 0 and schema version 7 are read as they stand; reading checks
    // type and range, not whether a value makes sense.
    EXPECT_EQ(*reordered, (Settings{7, "", 0}));
    const auto array = parse_settings_json(R"([1, "light", 18446744073709551615])");
    ASSERT_TRUE(array.has_value()) << array.error().message;
    EXPECT_EQ(*array, (Settings{1, "light", 18446744073709551615ULL}));
}

TEST(SettingsJson, RefusesWhatDoesNotFit) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"schema_version": 1, "default_keepalive_secs": 30})",
         "settings: missing key `theme` at line 1, column 1"},
        {R"({"schema_version": 1, "theme": "a", "theme": "b", "default_keepalive_secs": 30})",
         "settings: key `theme` given twice at line 1, column 46"},
        {R"({"schema_version": 1, "theme": null, "default_keepalive_secs": 30})",
         "settings.theme: expected a string, found null"},
        {R"({"schema_version": 4294967296, "theme": "a", "default_keepalive_secs": 30})",
         "settings.schema_version: integer `4294967296` is out of range 0 to 4294967295"},
        {R"({"schema_version": 1, "theme": "a", "default_keepalive_secs": 3.0})",
         "settings.default_keepalive_secs: expected an unsigned 64-bit integer"},
        {R"([1, "a"])", "expected 3 values in the array form of Settings, found 2"},
        {"\xEF\xBB\xBF[1, \"a\", 2]", "byte-order mark"},
        {"{}\n,", "invalid JSON at line 2, column 1"},
    };
    for (const auto& [text, fragment] : cases) {
        const auto settings = parse_settings_json(text);
        ASSERT_FALSE(settings.has_value()) << text;
        EXPECT_NE(settings.error().message.find(fragment), std::string::npos)
            << settings.error().message;
    }
}

}  // namespace
}  // namespace talvik::model

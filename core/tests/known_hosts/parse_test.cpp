/*
 * Feeds texts to parse_known_hosts() and compares the entries, or the one error, that come back.
 * Texts are built in memory, mostly with line(), so no file or server is involved. Successful
 * cases pin down the fields, markers and line numbers of each entry; failing ones pin down the
 * exact message and the line it names. The last test checks the wording of KnownHostsError values
 * made directly, without parsing.
 */
#include <gtest/gtest.h>

#include <string>

#include "known_hosts/known_hosts.hpp"
#include "sample_keys.hpp"

namespace talvik::known_hosts {
namespace {

using samples::ecdsa_a;
using samples::ed25519_a;
using samples::ed25519_b;

// Adds no line feed, so callers can put a marker or white space before the entry and a comment or
// line ending after it.
std::string line(std::string_view hosts, std::string_view algorithm, std::string_view key) {
    return std::string(hosts) + " " + std::string(algorithm) + " " + std::string(key);
}

TEST(ParseKnownHosts, ReadsEntriesWithLineNumbersCountingEveryLine) {
    // Seven lines, of which 1, 2 and 4 (comment, empty, blank) yield no entry but still count. The
    // entries therefore carry the numbers 3, 5, 6 and 7, and the last line has no line feed.
    const std::string text =
        "# comment\n"
        "\n" +
        line("srv1,[srv1]:2222,,10.0.0.1", "ssh-ed25519", ed25519_a) +
        " trailing comment words\n"
        "   \t\n"
        "   " +
        line("srv2", "ecdsa-sha2-nistp256", ecdsa_a) +
        "\n"
        "@revoked " +
        line("*", "ssh-ed25519", ed25519_b) +
        "\n"
        "@cert-authority " +
        line("*.example", "ssh-ed25519", ed25519_a);
    const auto entries = parse_known_hosts(text);
    ASSERT_TRUE(entries) << entries.error().text();
    ASSERT_EQ(entries->size(), 4u);

    // The empty name between the two commas is kept as an element rather than dropped.
    const std::vector<std::string> names = {"srv1", "[srv1]:2222", "", "10.0.0.1"};
    EXPECT_EQ((*entries)[0],
              (KnownHostEntry{names, "ssh-ed25519", std::string(ed25519_a), std::nullopt, 3}));
    EXPECT_EQ(
        (*entries)[1],
        (KnownHostEntry{{"srv2"}, "ecdsa-sha2-nistp256", std::string(ecdsa_a), std::nullopt, 5}));
    EXPECT_EQ((*entries)[2].marker, "@revoked");
    EXPECT_EQ((*entries)[2].line_number, 6u);
    EXPECT_EQ((*entries)[3].marker, "@cert-authority");
    EXPECT_EQ((*entries)[3].host_names, std::vector<std::string>{"*.example"});
    EXPECT_EQ((*entries)[3].line_number, 7u);
}

TEST(ParseKnownHosts, LineEndingsAndWhiteSpace) {
    const std::string entry = line("srv1", "ssh-ed25519", ed25519_a);
    const std::pair<std::string, std::uint64_t> cases[] = {
        {entry, 1},           // no final line feed
        {entry + "\r\n", 1},  // CRLF
        {"# one\r\n\r\n" + entry + "\r\n", 3},
        {"\n\n\n" + entry, 4},
        // U+3000 IDEOGRAPHIC SPACE and U+00A0 are white space as well.
        {"\xe3\x80\x80srv1\xc2\xa0ssh-ed25519\t\t" + std::string(ed25519_a) + "\xe3\x80\x80", 1},
    };
    for (const auto& [text, number] : cases) {
        const auto entries = parse_known_hosts(text);
        ASSERT_TRUE(entries) << text << ": " << entries.error().text();
        ASSERT_EQ(entries->size(), 1u) << text;
        EXPECT_EQ(entries->front().host_names, std::vector<std::string>{"srv1"});
        EXPECT_EQ(entries->front().algorithm, "ssh-ed25519");
        EXPECT_EQ(entries->front().key, ed25519_a);
        EXPECT_EQ(entries->front().line_number, number) << text;
    }
}

TEST(ParseKnownHosts, EmptyAndCommentOnlyTextsHaveNoEntries) {
    for (const std::string_view text : {"", "\n", "# only\n#\n", "  \r\n\t\n"}) {
        const auto entries = parse_known_hosts(text);
        ASSERT_TRUE(entries);
        EXPECT_TRUE(entries->empty());
    }
}

TEST(ParseKnownHosts, TheFirstBadLineFailsTheWholeText) {
    const std::string good = line("srv1", "ssh-ed25519", ed25519_a) + "\n";
    // Markers must match whole, so "@" alone and "@revoked-too" are unknown, and a marker doesn't
    // count as one of the three fields. Good lines before or after a bad one don't rescue the
    // text. Among the keys, one has 21 characters, which is no multiple of four, and "Zh==" has
    // the right length but leaves non-zero bits in its last character.
    const std::pair<std::string, std::string> cases[] = {
        {good + good + "@foo " + line("srv1", "ssh-ed25519", ed25519_a) + "\n",
         "unknown marker at line 3"},
        {"@ " + line("srv1", "ssh-ed25519", ed25519_a), "unknown marker at line 1"},
        {"@revoked-too " + line("srv1", "ssh-ed25519", ed25519_a), "unknown marker at line 1"},
        {good + "srv1 ssh-ed25519\n",
         "invalid known_hosts line 2: expected hosts, algorithm and key"},
        {"srv1\n", "invalid known_hosts line 1: expected hosts, algorithm and key"},
        {"@revoked srv1 ssh-ed25519\n",
         "invalid known_hosts line 1: expected hosts, algorithm and key"},
        {"@cert-authority\n", "invalid known_hosts line 1: expected hosts, algorithm and key"},
        {good + "#\n\n\nsrv1 ssh-ed25519 AAAA*AAA\n" + good,
         "invalid known_hosts line 5: invalid base64 key"},
        {"srv1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5A\n",
         "invalid known_hosts line 1: invalid base64 key"},
        {"srv1 ssh-ed25519 Zh==\n", "invalid known_hosts line 1: invalid base64 key"},
        // A comment character after the host field does not start a comment.
        {"srv1 # ssh-ed25519\n", "invalid known_hosts line 1: invalid base64 key"},
    };
    for (const auto& [text, expected] : cases) {
        const auto entries = parse_known_hosts(text);
        ASSERT_FALSE(entries) << text;
        EXPECT_EQ(entries.error().text(), expected) << text;
    }
}

TEST(ParseKnownHosts, ErrorKindsCarryTheLine) {
    const auto marker = parse_known_hosts("\n@foo a b c\n");
    ASSERT_FALSE(marker);
    EXPECT_EQ(marker.error().kind, KnownHostsErrorKind::UnknownMarker);
    EXPECT_EQ(marker.error().line_number, 2u);

    const auto fields = parse_known_hosts("a b\n");
    ASSERT_FALSE(fields);
    EXPECT_EQ(fields.error().kind, KnownHostsErrorKind::InvalidLine);
    EXPECT_EQ(fields.error().message, invalid_fields_message);
}

TEST(KnownHostsError, Texts) {
    EXPECT_EQ(KnownHostsError::lock_unavailable().text(), "known_hosts write lock is unavailable");
    // Without a message of its own an I/O error takes the text of its error code; the next case
    // shows that a given message replaces that text.
    EXPECT_EQ(KnownHostsError::from_io(std::make_error_code(std::errc::permission_denied)).text(),
              "I/O error: Permission denied");
    EXPECT_EQ(KnownHostsError::from_io(std::make_error_code(std::errc::invalid_argument),
                                       "known_hosts has no parent")
                  .text(),
              "I/O error: known_hosts has no parent");
    EXPECT_EQ(KnownHostsError::conflict(9).text(), "conflicting known_hosts entry at line 9");
}

}  // namespace
}  // namespace talvik::known_hosts

/*
 * Checks how a host, port and key are judged against the entries of a known_hosts text. Each test
 * builds its text, mostly from ed_line, parses it and compares the status from lookup_known_host,
 * including the line number where the status carries one. The tables fix which entry wins when
 * several apply, and the later tests cover revocation across host names and names stored as
 * hashes.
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
using samples::ed25519_c;

// Returns a value, so it cannot use the ASSERT macros, which need a void function. A text that
// does not parse is reported and then treated as an empty list, and the caller carries on.
std::vector<KnownHostEntry> parse(const std::string& text) {
    auto entries = parse_known_hosts(text);
    EXPECT_TRUE(entries) << entries.error().text();
    return entries ? *entries : std::vector<KnownHostEntry>{};
}

// Gives one complete line with its newline, so calls can be joined into a longer text and a marker
// such as "@revoked " can be put in front. hosts may be a comma-separated list.
std::string ed_line(std::string_view hosts, std::string_view key) {
    return std::string(hosts) + " ssh-ed25519 " + std::string(key) + "\n";
}

// The brackets keep the port apart from the colons of an IPv6 address, as in "[::1]:1". Letter
// case is passed through unchanged.
TEST(HostField, PortTwentyTwoIsThePlainName) {
    EXPECT_EQ(host_field("srv1", 22), "srv1");
    EXPECT_EQ(host_field("srv1", 2222), "[srv1]:2222");
    EXPECT_EQ(host_field("::1", 1), "[::1]:1");
    EXPECT_EQ(host_field("Srv1.Example", 65535), "[Srv1.Example]:65535");
}

// expected holds the complete status, so for a changed or revoked key the reported line and key
// texts are compared too, not just the kind of answer.
struct LookupCase {
    std::string name;
    std::string text;
    std::string host;
    std::uint16_t port;
    ServerKey key;
    KnownHostStatus expected;
};

TEST(LookupKnownHost, DecidesByTheFirstDecidingEntry) {
    const ServerKey a = samples::ed25519(ed25519_a);
    const ServerKey b = samples::ed25519(ed25519_b);
    const ServerKey c = samples::ed25519(ed25519_c);
    const std::string ka(ed25519_a);
    const std::string kb(ed25519_b);
    const std::string kc(ed25519_c);
    const LookupCase cases[] = {
        {"empty file", "", "srv1", 22, a, Unknown{}},
        {"recorded key", ed_line("srv1", ka), "srv1", 22, a, Known{}},
        {"one of several names", ed_line("other,srv1,third", ka), "srv1", 22, a, Known{}},
        {"entry for port 22 does not serve 2222", ed_line("srv1", ka), "srv1", 2222, a, Unknown{}},
        {"bracketed entry serves its port", ed_line("[srv1]:2222", ka), "srv1", 2222, a, Known{}},
        {"bracketed entry does not serve port 22", ed_line("[srv1]:2222", ka), "srv1", 22, a,
         Unknown{}},
        {"[srv1]:22 is not how port 22 is written", ed_line("[srv1]:22", ka), "srv1", 22, a,
         Unknown{}},
        {"names compare byte for byte", ed_line("SRV1", ka), "srv1", 22, a, Unknown{}},
        {"wildcards are plain text", ed_line("srv*", ka), "srv1", 22, a, Unknown{}},
        {"a wildcard matches only itself", ed_line("srv*", ka), "srv*", 22, a, Known{}},
        {"negation is plain text", ed_line("!srv2", ka), "!srv2", 22, a, Known{}},
        {"other algorithm is no change", "srv1 ecdsa-sha2-nistp256 " + std::string(ecdsa_a) + "\n",
         "srv1", 22, a, Unknown{}},
        {"different key", "# c\n" + ed_line("srv1", kb), "srv1", 22, a,
         Changed{2, "ssh-ed25519", kb, "ssh-ed25519", ka}},
        {"later of two different keys is named", ed_line("srv1", kb) + ed_line("srv1", kc), "srv1",
         22, a, Changed{2, "ssh-ed25519", kc, "ssh-ed25519", ka}},
        {"recorded key after a different one", ed_line("srv1", kb) + ed_line("srv1", ka), "srv1",
         22, a, Known{}},
        {"recorded key before a different one", ed_line("srv1", ka) + ed_line("srv1", kb), "srv1",
         22, a, Known{}},
        {"revoked for the host whatever the key", "\n@revoked " + ed_line("srv1", kb), "srv1", 22,
         a, Revoked{2}},
        {"revoked after a change", ed_line("srv1", kb) + "@revoked " + ed_line("srv1", kc), "srv1",
         22, a, Revoked{2}},
        {"revocation of another host does not list this one", "@revoked " + ed_line("srv2", kb),
         "srv1", 22, a, Unknown{}},
        {"certificate authorities are passed over", "@cert-authority " + ed_line("srv1", kb),
         "srv1", 22, a, Unknown{}},
        {"certificate authority with the very key", "@cert-authority " + ed_line("srv1", ka),
         "srv1", 22, a, Unknown{}},
    };
    for (const auto& c_ : cases) {
        const auto entries = parse(c_.text);
        EXPECT_EQ(lookup_known_host(entries, c_.host, c_.port, c_.key), c_.expected) << c_.name;
    }
}

// A revoked key is revoked for every host, wherever its revocation line stands and whatever
// host it names; otherwise the key would still be trusted through another name.
TEST(LookupKnownHost, ARevokedKeyIsRevokedUnderEveryName) {
    const std::string ka(ed25519_a);
    const ServerKey a = samples::ed25519(ed25519_a);
    const std::pair<std::string, std::uint64_t> cases[] = {
        {ed_line("srv1", ka) + "@revoked " + ed_line("somewhere-else", ka), 2},
        {"@revoked " + ed_line("*", ka) + ed_line("srv1", ka), 1},
        {"#\n#\n@revoked " + ed_line("|1|AAAA|AAAA", ka), 3},
        // The algorithm name of the revocation line is not what identifies the key.
        {"@revoked nobody ssh-rsa " + ka + "\n" + ed_line("srv1", ka), 1},
    };
    for (const auto& [text, line_number] : cases) {
        const auto entries = parse(text);
        EXPECT_EQ(lookup_known_host(entries, "srv1", 22, a), KnownHostStatus{Revoked{line_number}})
            << text;
    }
}

// Hashes computed independently (Python's hmac) with the salt 01 02 ... 14.
constexpr std::string_view hashed_srv1 =
    "|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|pH2vL4Giv3zaYzalKeigHK2cQF0=";
// The salt is the same as above, so the two names differ only in the hash.
constexpr std::string_view hashed_srv1_2222 =
    "|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|Q1wjg1nAqPreoGr1TwAoariEUgI=";

// A hashed name cannot be read back; it can only be tested by hashing the wanted host field with
// the stored salt and comparing. The port is part of that field, so an entry made for port 22 does
// not match 2222, and a change of letter case gives another hash.
TEST(LookupKnownHost, HashedNamesMatchTheirPatternOnly) {
    const std::string ka(ed25519_a);
    const ServerKey a = samples::ed25519(ed25519_a);
    const auto port22 = parse(ed_line(hashed_srv1, ka));
    EXPECT_EQ(lookup_known_host(port22, "srv1", 22, a), KnownHostStatus{Known{}});
    EXPECT_EQ(lookup_known_host(port22, "srv1", 2222, a), KnownHostStatus{Unknown{}});
    EXPECT_EQ(lookup_known_host(port22, "srv2", 22, a), KnownHostStatus{Unknown{}});
    EXPECT_EQ(lookup_known_host(port22, "SRV1", 22, a), KnownHostStatus{Unknown{}});

    // Plain and hashed names can share one list, and each is tried in its own way.
    const auto port2222 = parse(ed_line("plain," + std::string(hashed_srv1_2222), ka));
    EXPECT_EQ(lookup_known_host(port2222, "srv1", 2222, a), KnownHostStatus{Known{}});
    EXPECT_EQ(lookup_known_host(port2222, "srv1", 22, a), KnownHostStatus{Unknown{}});

    // The hash ends at a further bar.
    const auto extra = parse(ed_line(std::string(hashed_srv1) + "|more", ka));
    EXPECT_EQ(lookup_known_host(extra, "srv1", 22, a), KnownHostStatus{Known{}});

    // A hashed name that matches counts fully, so a different key under it is reported as a change
    // and not as an unknown host.
    const auto changed = parse(ed_line(hashed_srv1, ed25519_b));
    EXPECT_TRUE(std::holds_alternative<Changed>(lookup_known_host(changed, "srv1", 22, a)));
}

TEST(LookupKnownHost, MalformedHashedNamesMatchNothing) {
    const std::string ka(ed25519_a);
    const ServerKey a = samples::ed25519(ed25519_a);
    // Neither part decodes, the hash is of the wrong length, or the second bar is missing.
    for (const std::string_view name :
         {"|1|", "|1|abc", "|1|AAAA", "|1|AAAA|", "|1|AAAA|AAAA",
          "|1|!!!!|AAAAAAAAAAAAAAAAAAAAAAAAAAA=", "|2|AAAA|AAAAAAAAAAAAAAAAAAAAAAAAAAA="}) {
        // These names are no parse error: the line stays a valid entry that no host matches, and
        // the rest of a file holding one remains usable.
        const auto entries = parse(ed_line(name, ka));
        EXPECT_EQ(lookup_known_host(entries, "srv1", 22, a), KnownHostStatus{Unknown{}}) << name;
        // An empty host is tried as well, so that a part which is missing or does not decode is
        // not taken as equal to an empty name.
        EXPECT_EQ(lookup_known_host(entries, "", 22, a), KnownHostStatus{Unknown{}}) << name;
    }
}

}  // namespace
}  // namespace talvik::known_hosts

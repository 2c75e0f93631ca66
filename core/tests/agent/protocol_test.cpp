// The agent protocol's encodings, byte for byte, and the reading of replies that need no socket.

#include <gtest/gtest.h>

#include "agent/protocol/messages.hpp"
#include "agent/protocol/proxy_rules.hpp"
#include "agent/protocol/wire.hpp"

namespace talvik::agent {
namespace {

// Compares the agent messages with byte sequences written out by hand, then checks the reading of
// replies and the proxy's decisions, all in memory. The ProxyRules tests follow a request through
// both halves: proxy_step either answers it or turns it into a request to forward, and
// proxy_relay_sign_reply decides whether the agent's reply may go back. bytes_of and identity_of
// build the inputs. Numbers on the wire are big-endian, and strings carry a four-byte length in
// front.
Bytes bytes_of(std::initializer_list<int> values) {
    Bytes bytes;
    for (const int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

TEST(AgentProtocol, RequestEncodings) {
    EXPECT_EQ(frame(encode_request_identities()), bytes_of({0, 0, 0, 1, 11}));
    // Read as type 13, the key aa bb behind its length 2, the data cc behind its length 1, then
    // the flags 4 as a full four-byte number.
    EXPECT_EQ(encode_sign_request(bytes_of({0xaa, 0xbb}), bytes_of({0xcc}), 4),
              bytes_of({13, 0, 0, 0, 2, 0xaa, 0xbb, 0, 0, 0, 1, 0xcc, 0, 0, 0, 4}));
    const SessionBinding binding{bytes_of({1}), bytes_of({2, 2}), bytes_of({3}), true};
    // Type 27, then 24 as the length of the extension name appended below.
    Bytes expected = bytes_of({27, 0, 0, 0, 24});
    for (const char c : std::string_view("session-bind@openssh.com"))
        expected.push_back(static_cast<std::uint8_t>(c));
    // The three byte strings of the binding, with lengths 1, 2 and 1, then a single byte 1 for
    // true.
    const Bytes rest = bytes_of({0, 0, 0, 1, 1, 0, 0, 0, 2, 2, 2, 0, 0, 0, 1, 3, 1});
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(encode_session_bind(binding), expected);
}

TEST(AgentProtocol, SignatureAlgorithmsNeverIncludeSha1) {
    struct Case {
        std::string_view key;
        SignatureHash hash;
        std::optional<std::string> algorithm;
        std::uint32_t flags;
    };
    // Only RSA depends on the hash: without one there is no algorithm at all, and SHA-256 and
    // SHA-512 set flags 2 and 4. The other key types sign under their own name with flags 0,
    // whatever hash is given.
    const Case cases[] = {
        {"ssh-rsa", SignatureHash::none, std::nullopt, 0},
        {"ssh-rsa", SignatureHash::sha256, "rsa-sha2-256", 2},
        {"ssh-rsa", SignatureHash::sha512, "rsa-sha2-512", 4},
        {"ssh-ed25519", SignatureHash::sha512, "ssh-ed25519", 0},
        {"ecdsa-sha2-nistp384", SignatureHash::none, "ecdsa-sha2-nistp384", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signature_algorithm(c.key, c.hash), c.algorithm) << c.key;
        EXPECT_EQ(sign_flags(c.key, c.hash), c.flags) << c.key;
    }
}

TEST(AgentProtocol, ExtensionReplies) {
    // The fallback is the opposite of the expected value, so a parse error fails the check instead
    // of passing as the right answer.
    EXPECT_EQ(parse_extension_reply(bytes_of({6})).value_or(false), true);
    EXPECT_EQ(parse_extension_reply(bytes_of({5})).value_or(true), false);
    EXPECT_EQ(parse_extension_reply(bytes_of({28})).value_or(true), false);
    // An empty body, a success with a byte after it and a reply of another type are errors, not a
    // "no" from the agent.
    for (const Bytes& bad : {bytes_of({}), bytes_of({6, 0}), bytes_of({12})}) {
        const auto reply = parse_extension_reply(bad);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, AgentErrorKind::malformed);
    }
}

TEST(AgentProtocol, SecurityKeySignaturesCarryFlagsAndCounter) {
    const Bytes complete = WireWriter()
                               .string(std::string_view("sk-ssh-ed25519@openssh.com"))
                               .string(Bytes(64, 1))
                               .byte(1)
                               .u32(42)
                               .bytes();
    EXPECT_TRUE(parse_signature_blob(complete));
    // Cuts off exactly the four bytes of the counter. The flags byte before it remains, so the
    // blob is short by one field only.
    const Bytes without_counter(complete.begin(), complete.end() - 4);
    EXPECT_FALSE(parse_signature_blob(without_counter));
}

TEST(AgentProtocol, FrameLengths) {
    // 0 4 0 0 is 4 * 65536 = 262144, the largest length still accepted. The next case, one higher,
    // is refused.
    const std::array<std::uint8_t, 4> limit{0, 4, 0, 0};
    EXPECT_EQ(frame_body_length(limit).value_or(0), max_message_length);
    const std::array<std::uint8_t, 4> over{0, 4, 0, 1};
    EXPECT_FALSE(frame_body_length(over));
    // A message needs at least its type byte, so a length of zero is refused too.
    const std::array<std::uint8_t, 4> zero{0, 0, 0, 0};
    EXPECT_FALSE(frame_body_length(zero));
}

// The body is appended as it stands, so it must already hold length-prefixed fields: 0 0 0 1 7 is
// a string of the single byte 7. The blob has to parse, as the result is dereferenced unchecked.
Identity identity_of(std::string_view algorithm, const Bytes& body) {
    return *identity_from_blob(WireWriter().string(algorithm).raw(body).bytes(), "c");
}

TEST(ProxyRules, AnswersTheListWithTheOfferedIdentityAlone) {
    const Identity offered = identity_of("ssh-ed25519", bytes_of({0, 0, 0, 1, 7}));
    const auto step = proxy_step(encode_request_identities(), offered);
    // std::get throws if the request was to be forwarded, which fails the test: the list must be
    // answered without the agent.
    const auto& answer = std::get<ProxyAnswer>(step);
    const auto listed = parse_identities_answer(answer.body);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().key_blob, offered.key_blob);

    const auto nothing =
        std::get<ProxyAnswer>(proxy_step(encode_request_identities(), std::nullopt));
    // With nothing offered the answer is a valid list with no entries, not a failure.
    EXPECT_EQ(parse_identities_answer(nothing.body)->size(), 0u);
}

TEST(ProxyRules, ForwardsOnlySignaturesOfTheOfferedKeyWithSha2) {
    const Identity rsa = identity_of("ssh-rsa", bytes_of({0, 0, 0, 1, 3, 0, 0, 0, 1, 5}));
    const Identity other = identity_of("ssh-ed25519", bytes_of({0, 0, 0, 1, 7}));
    const Bytes data = bytes_of({9, 9});
    struct Case {
        const char* name;
        Bytes request;
        // Empty means the request must not reach the agent and is answered with a failure. The
        // algorithm is then not looked at.
        std::optional<std::uint32_t> forwarded_flags;
        std::string algorithm;
    };
    // Flags 6 are 2 and 4 together, and 4 wins. 0x102 is 0x100 plus 2, of which only the 2 is
    // passed on.
    const Case cases[] = {
        {"sha256", encode_sign_request(rsa.key_blob, data, 2), 2, "rsa-sha2-256"},
        {"sha512", encode_sign_request(rsa.key_blob, data, 4), 4, "rsa-sha2-512"},
        {"both flags: the stronger", encode_sign_request(rsa.key_blob, data, 6), 4, "rsa-sha2-512"},
        {"other flag bits dropped", encode_sign_request(rsa.key_blob, data, 0x102), 2,
         "rsa-sha2-256"},
        {"sha1", encode_sign_request(rsa.key_blob, data, 0), std::nullopt, ""},
        {"another key", encode_sign_request(other.key_blob, data, 2), std::nullopt, ""},
        {"trailing bytes",
         [&] {
             // A valid request with one byte after the flags. It is refused as a whole rather than
             // forwarded with the extra byte cut off.
             auto r = encode_sign_request(rsa.key_blob, data, 2);
             r.push_back(0);
             return r;
         }(),
         std::nullopt, ""},
        {"add identity", bytes_of({17, 0, 0, 0, 0}), std::nullopt, ""},
        {"remove all identities", bytes_of({19}), std::nullopt, ""},
        {"lock", bytes_of({22, 0, 0, 0, 0}), std::nullopt, ""},
        {"extension", bytes_of({27, 0, 0, 0, 0}), std::nullopt, ""},
        {"list with extra bytes", bytes_of({11, 0}), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto step = proxy_step(c.request, rsa);
        if (!c.forwarded_flags) {
            ASSERT_TRUE(std::holds_alternative<ProxyAnswer>(step)) << c.name;
            EXPECT_EQ(std::get<ProxyAnswer>(step).body, encode_failure()) << c.name;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ProxyForward>(step)) << c.name;
        const auto& forward = std::get<ProxyForward>(step);
        // The forwarded request is built anew: it names the key by the blob the agent knows and
        // carries the reduced flags, so nothing else from the stack's message gets through.
        EXPECT_EQ(forward.body, encode_sign_request(rsa.agent_blob, data, *c.forwarded_flags))
            << c.name;
        EXPECT_EQ(forward.expected_algorithm, c.algorithm) << c.name;
    }
    // With nothing offered, nothing is signed.
    EXPECT_TRUE(std::holds_alternative<ProxyAnswer>(
        proxy_step(encode_sign_request(rsa.key_blob, data, 2), std::nullopt)));
}

TEST(ProxyRules, RelaysOnlyAWellFormedSignatureOfTheExpectedAlgorithm) {
    const Bytes blob =
        WireWriter().string(std::string_view("rsa-sha2-256")).string(bytes_of({1, 2})).bytes();
    const Bytes reply = WireWriter().byte(14).string(blob).bytes();
    // A good reply is passed on byte for byte.
    EXPECT_EQ(proxy_relay_sign_reply(reply, "rsa-sha2-256"), reply);
    // The same reply, well formed but made with another algorithm than the one requested, becomes
    // a failure. The agent's own failure and an empty body end in that same answer, so the stack
    // sees a single kind of refusal.
    EXPECT_EQ(proxy_relay_sign_reply(reply, "rsa-sha2-512"), encode_failure());
    EXPECT_EQ(proxy_relay_sign_reply(bytes_of({5}), "rsa-sha2-256"), encode_failure());
    EXPECT_EQ(proxy_relay_sign_reply(bytes_of({}), "rsa-sha2-256"), encode_failure());
}

}  // namespace
}  // namespace talvik::agent

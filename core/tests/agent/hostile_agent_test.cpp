// Agents that answer wrongly, through a real socket: every malformed reply is an error value, and
// no length an agent claims is ever allocated.

#include <gtest/gtest.h>

#include <string>

#include "agent/agent_client.hpp"
#include "agent/open_agent.hpp"
#include "agent/protocol/wire.hpp"
#include "agent_test_support.hpp"

namespace talvik::agent {
namespace {

using testing::FakeAgent;
using testing::framed;
using testing::run_task;

// Filler key of 51 bytes: 4 + 11 for the name and 4 + 32 for the key. Its replies are about
// layout, and no signature is made with it.
Bytes ed25519_blob() {
    return WireWriter().string(std::string_view("ssh-ed25519")).string(Bytes(32, 7)).bytes();
}

// count goes out as given and is not derived from blobs, so that a reply can announce more or
// fewer keys than it carries. An entry for a 51-byte key takes 66 bytes, 55 for the key and 11 for
// its comment.
Bytes identities_body(std::uint32_t count, const std::vector<Bytes>& blobs) {
    WireWriter writer;
    writer.byte(message::identities_answer).u32(count);
    for (const auto& blob : blobs) {
        writer.string(blob).string(std::string_view("comment"));
    }
    return std::move(writer).bytes();
}

Bytes bytes_of(std::initializer_list<int> values) {
    Bytes bytes;
    for (const int value : values) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Lists the identities and, when the reply was an error other than a refusal, asks again to see
// that the client has given the connection up. A refusal is a proper answer, so it is returned at
// once.
asio::awaitable<Result<std::vector<Identity>, AgentError>> list_at(AgentLocation location) {
    auto connection = co_await open_agent(location);
    if (!connection) co_return fail(connection.error());
    AgentClient client(std::move(*connection));
    auto first = co_await client.request_identities();
    if (first || first.error().kind == AgentErrorKind::refused) co_return first;
    // After a reply that broke the exchange, the connection refuses further use at once.
    auto second = co_await client.request_identities();
    // No case below expects cancelled, so returning it makes the comparison in IsAnErrorValue fail
    // and names the reason.
    if (second || second.error().kind != AgentErrorKind::broken) {
        co_return fail(agent_error(AgentErrorKind::cancelled, "connection still used"));
    }
    co_return first;
}

// The reply is written to the socket byte for byte, so cases about the length prefix spell it out
// and cases about the content use framed. The name ends up in the test's name, so it may hold only
// letters, digits and underscores and must be unique in the suite.
struct HostileCase {
    std::string name;
    Bytes reply;
    AgentErrorKind expected;
};

class HostileIdentityReply : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileIdentityReply, IsAnErrorValue) {
    FakeAgent agent({GetParam().reply});
    const auto listed = run_task(list_at(agent.location()));
    ASSERT_FALSE(listed) << "accepted " << listed->size() << " identities";
    EXPECT_EQ(listed.error().kind, GetParam().expected) << agent_error_text(listed.error());
}

const Bytes key = ed25519_blob();
// Ends after the nonce and the public key, where an OpenSSH certificate goes on with the serial
// number and further fields.
const Bytes certificate_truncated =
    WireWriter()
        .string(std::string_view("ssh-ed25519-cert-v01@openssh.com"))
        .string(Bytes(32, 1))
        .string(Bytes(32, 2))
        .bytes();

// The agent hangs up after its reply, so a client that waited for the claimed bytes would report
// broken. Malformed for 0, 4, 0, 1, which is 262145, thus shows that the length itself was turned
// down. The prefix 0, 0, 0, 9 is acceptable but only 3 bytes follow, hence broken. A count of 2
// with one key runs out of entries, and a count of 1 with two keys leaves 66 bytes over.
INSTANTIATE_TEST_SUITE_P(
    Replies, HostileIdentityReply,
    ::testing::Values(
        HostileCase{"closes_at_once", {}, AgentErrorKind::broken},
        HostileCase{"closes_inside_the_length", bytes_of({0, 0}), AgentErrorKind::broken},
        HostileCase{"claims_four_gibibytes", bytes_of({0xff, 0xff, 0xff, 0xff, 12}),
                    AgentErrorKind::malformed},
        HostileCase{"claims_just_over_the_limit", bytes_of({0, 4, 0, 1, 12}),
                    AgentErrorKind::malformed},
        HostileCase{"empty_message", bytes_of({0, 0, 0, 0}), AgentErrorKind::malformed},
        HostileCase{"closes_inside_the_body", bytes_of({0, 0, 0, 9, 12, 0, 0}),
                    AgentErrorKind::broken},
        HostileCase{"failure", framed(bytes_of({5})), AgentErrorKind::refused},
        HostileCase{"failure_with_extra_bytes", framed(bytes_of({5, 0})),
                    AgentErrorKind::malformed},
        HostileCase{"success_instead_of_a_list", framed(bytes_of({6})), AgentErrorKind::malformed},
        HostileCase{"sign_response_instead_of_a_list", framed(bytes_of({14, 0, 0, 0, 0})),
                    AgentErrorKind::malformed},
        HostileCase{"no_count", framed(bytes_of({12})), AgentErrorKind::malformed},
        HostileCase{"count_of_four_billion", framed(identities_body(0xffffffff, {key})),
                    AgentErrorKind::malformed},
        HostileCase{"count_above_the_limit", framed(identities_body(2049, {key})),
                    AgentErrorKind::malformed},
        HostileCase{"count_larger_than_the_list", framed(identities_body(2, {key})),
                    AgentErrorKind::malformed},
        HostileCase{"count_smaller_than_the_list", framed(identities_body(1, {key, key})),
                    AgentErrorKind::malformed},
        HostileCase{"comment_missing",
                    framed(concat(bytes_of({12, 0, 0, 0, 1}), WireWriter().string(key).bytes())),
                    AgentErrorKind::malformed},
        HostileCase{"blob_length_past_the_end",
                    framed(bytes_of({12, 0, 0, 0, 1, 0x7f, 0xff, 0xff, 0xff, 1, 2, 3})),
                    AgentErrorKind::malformed},
        HostileCase{"key_without_algorithm", framed(identities_body(1, {bytes_of({1, 2})})),
                    AgentErrorKind::malformed},
        HostileCase{"key_with_empty_algorithm",
                    framed(identities_body(1, {bytes_of({0, 0, 0, 0})})),
                    AgentErrorKind::malformed},
        HostileCase{"algorithm_with_a_control_character",
                    framed(identities_body(
                        1, {WireWriter().string(std::string_view("ssh-\ned25519")).bytes()})),
                    AgentErrorKind::malformed},
        HostileCase{"algorithm_of_65_characters",
                    framed(identities_body(1, {WireWriter().string(std::string(65, 'a')).bytes()})),
                    AgentErrorKind::malformed},
        HostileCase{"truncated_certificate", framed(identities_body(1, {certificate_truncated})),
                    AgentErrorKind::malformed}),
    [](const auto& test_case) { return test_case.param.name; });

// Counterpart of the case that announces 2049 keys: the greatest allowed count has to pass. The
// body is 5 + 66 * max_identities bytes long and must fit the client's length limit too.
TEST(HostileAgent, ListOfTheLimitIsRead) {
    std::vector<Bytes> blobs(max_identities, key);
    FakeAgent agent({framed(identities_body(max_identities, blobs))});
    const auto listed = run_task(list_at(agent.location()));
    ASSERT_TRUE(listed) << agent_error_text(listed.error());
    EXPECT_EQ(listed->size(), max_identities);
}

// The algorithm comes from the first string of the blob; the rest has no known meaning and must
// come back unchanged, not be dropped or refused.
TEST(HostileAgent, UnknownKeyKindsAreKeptAsTheyStand) {
    const Bytes odd =
        WireWriter().string(std::string_view("future-key@example.com")).string(Bytes{1}).bytes();
    FakeAgent agent({framed(identities_body(1, {odd}))});
    const auto listed = run_task(list_at(agent.location()));
    ASSERT_TRUE(listed) << agent_error_text(listed.error());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().algorithm, "future-key@example.com");
    EXPECT_EQ(listed->front().key_blob, odd);
}

// The identity is a by-value parameter and the client a local, so both live in the coroutine frame
// until sign has ended.
asio::awaitable<Result<Signature, AgentError>> sign_at(AgentLocation location, Identity identity,
                                                       SignatureHash hash) {
    auto connection = co_await open_agent(location);
    if (!connection) co_return fail(connection.error());
    AgentClient client(std::move(*connection));
    Bytes data(3);
    // WellFormedSignatureIsAccepted expects these same bytes in the recorded request; change both
    // together.
    data = {1, 2, 3};
    co_return co_await client.sign(identity, std::move(data), hash);
}

// The signature blob is a string inside the framed body. For "rsa-sha2-256" and 256 raw bytes the
// blob has 4 + 12 + 4 + 256 = 276 bytes and the body 1 + 4 + 276 = 281. Bytes in extra are counted
// in the blob, so the outer lengths still agree.
Bytes sign_response(std::string_view algorithm, const Bytes& raw, const Bytes& extra = {}) {
    const Bytes blob = concat(WireWriter().string(algorithm).string(raw).bytes(), extra);
    return framed(WireWriter().byte(message::sign_response).string(blob).bytes());
}

// Only the layout is that of a key: the exponent bytes 1, 0, 1 are 65537, and the modulus is 257
// filler bytes. The result is dereferenced at once, so the blob must remain one that
// identity_from_blob accepts.
Identity rsa_identity() {
    const Bytes blob = WireWriter()
                           .string(std::string_view("ssh-rsa"))
                           .string(Bytes{1, 0, 1})
                           .string(Bytes(257, 9))
                           .bytes();
    return *identity_from_blob(blob, "");
}

struct HostileSignCase {
    std::string name;
    Bytes reply;
    SignatureHash hash;
    AgentErrorKind expected;
};

class HostileSignReply : public ::testing::TestWithParam<HostileSignCase> {};

TEST_P(HostileSignReply, IsAnErrorValue) {
    FakeAgent agent({GetParam().reply});
    const auto signed_data = run_task(sign_at(agent.location(), rsa_identity(), GetParam().hash));
    ASSERT_FALSE(signed_data) << "accepted a " << signed_data->algorithm << " signature";
    EXPECT_EQ(signed_data.error().kind, GetParam().expected)
        << agent_error_text(signed_data.error());
}

// The first two cases carry a signature under the wrong name: a client that asked for SHA-256 must
// not take ssh-rsa or rsa-sha2-512 instead. A stray zero byte is tried at two depths: inside the
// blob it makes 277 bytes of 276, and after a blob of 4 + 12 + 4 + 4 = 24 bytes it makes a body of
// 30 instead of 29. The identities reply is a well-formed message of another type.
INSTANTIATE_TEST_SUITE_P(
    Replies, HostileSignReply,
    ::testing::Values(
        HostileSignCase{"sha1_signature_for_sha256", sign_response("ssh-rsa", Bytes(256, 1)),
                        SignatureHash::sha256, AgentErrorKind::malformed},
        HostileSignCase{"sha512_signature_for_sha256", sign_response("rsa-sha2-512", Bytes(256, 1)),
                        SignatureHash::sha256, AgentErrorKind::malformed},
        HostileSignCase{"bytes_after_the_signature",
                        sign_response("rsa-sha2-256", Bytes(256, 1), Bytes{0}),
                        SignatureHash::sha256, AgentErrorKind::malformed},
        HostileSignCase{"empty_signature", sign_response("rsa-sha2-256", {}), SignatureHash::sha256,
                        AgentErrorKind::malformed},
        HostileSignCase{"bytes_after_the_blob",
                        framed(concat(WireWriter()
                                          .byte(14)
                                          .string(WireWriter()
                                                      .string(std::string_view("rsa-sha2-256"))
                                                      .string(Bytes(4, 1))
                                                      .bytes())
                                          .bytes(),
                                      Bytes{0})),
                        SignatureHash::sha256, AgentErrorKind::malformed},
        HostileSignCase{"identities_instead", framed(identities_body(0, {})), SignatureHash::sha512,
                        AgentErrorKind::malformed},
        HostileSignCase{"failure", framed(bytes_of({5})), SignatureHash::sha512,
                        AgentErrorKind::refused},
        HostileSignCase{"closes", {}, SignatureHash::sha512, AgentErrorKind::broken}),
    [](const auto& test_case) { return test_case.param.name; });

// The 256 bytes are filler, so acceptance rests on the algorithm name and the layout, not on a
// check against the key.
TEST(HostileAgent, WellFormedSignatureIsAccepted) {
    FakeAgent agent({sign_response("rsa-sha2-256", Bytes(256, 1))});
    const auto signed_data =
        run_task(sign_at(agent.location(), rsa_identity(), SignatureHash::sha256));
    ASSERT_TRUE(signed_data) << agent_error_text(signed_data.error());
    EXPECT_EQ(signed_data->algorithm, "rsa-sha2-256");
    EXPECT_EQ(signed_data->raw, Bytes(256, 1));
    // What reached the agent: the key, the data and the SHA-256 flag.
    const auto requests = agent.requests();
    // serve stores bodies without their length prefix, so the expected request is not framed. The
    // ASSERT keeps requests[0] from being read when nothing arrived.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], encode_sign_request(rsa_identity().agent_blob, Bytes{1, 2, 3}, 2));
}

}  // namespace
}  // namespace talvik::agent

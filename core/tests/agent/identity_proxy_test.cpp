// The filtering proxy, spoken to as the SSH stack speaks to its agent, in front of a real
// ssh-agent and in front of agents that misbehave.

#include "agent/identity_proxy.hpp"

#include <gtest/gtest.h>

#include "agent/agent_client.hpp"
#include "agent/open_agent.hpp"
#include "agent/protocol/wire.hpp"
#include "agent_test_support.hpp"
#include "support/run_program.hpp"

namespace talvik::agent {
namespace {

using testing::AgentProcess;
using testing::framed;
using testing::receive_message;
using testing::run_task;
using testing::send_raw;

using ProxyStart = Result<std::unique_ptr<IdentityProxy>, AgentError>;

// Drives the filtering proxy from the SSH stack's side. Stack opens an agent connection, hands it
// to IdentityProxy and keeps the other end as a descriptor, over which it sends framed requests
// and reads replies. A test picks what is exposed with offer(), then checks the list and signing
// answers that come back. list_at bypasses the proxy and asks the agent itself, which shows what
// it really holds. The first group of tests runs against an agent with two keys, the later ones
// against a certificate, scripted bad replies and an agent that never answers.
asio::awaitable<ProxyStart> open_proxy(AgentLocation location) {
    auto connection = co_await open_agent(location);
    if (!connection) co_return fail(connection.error());
    co_return IdentityProxy::start(std::move(*connection), agent_answer_limit);
}

asio::awaitable<Result<std::vector<Identity>, AgentError>> list_at(AgentLocation location) {
    auto connection = co_await open_agent(location);
    if (!connection) co_return fail(connection.error());
    AgentClient client(std::move(*connection));
    co_return co_await client.request_identities();
}

// The stack's side of the proxy.
struct Stack {
    // Held by pointer so that a test can destroy the proxy with reset() while end stays open and
    // can still be read.
    std::unique_ptr<IdentityProxy> proxy;
    OwnedFd end;

    // A constructor has no result to return, so a failed start is recorded as a test failure and
    // leaves proxy null.
    explicit Stack(AgentLocation location) {
        auto started = run_task(open_proxy(location));
        if (!started) {
            ADD_FAILURE() << agent_error_text(started.error());
            return;
        }
        proxy = std::move(*started);
        end = proxy->take_stack_end();
    }

    // One request, one reply. The result is empty when no message arrives, which is how a closed
    // connection shows up here.
    std::optional<Bytes> ask(const Bytes& body) const {
        send_raw(end.get(), framed(body));
        return receive_message(end.get());
    }

    // No reply gives an empty list without recording a failure, while a reply that does not parse
    // records one. Tests expecting a key therefore check the size.
    std::vector<Identity> list() const {
        const auto reply = ask(encode_request_identities());
        if (!reply) return {};
        auto identities = parse_identities_answer(*reply);
        EXPECT_TRUE(identities);
        return identities ? *identities : std::vector<Identity>{};
    }
};

class ProxyWithRealAgent : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: ed25519() and rsa() pick their identity by position, relying on the
        // agent listing keys in the order they were added.
        agent_.add_new_key("ed25519");
        agent_.add_new_key("rsa");
        auto listed = run_task(list_at(agent_.location()));
        // A fatal failure in SetUp keeps the test body from running, so the two indexed accessors
        // never read past the list.
        ASSERT_TRUE(listed && listed->size() == 2);
        identities_ = *listed;
    }
    const Identity& ed25519() const { return identities_[0]; }
    const Identity& rsa() const { return identities_[1]; }

    AgentProcess agent_;
    std::vector<Identity> identities_;
};

TEST_F(ProxyWithRealAgent, ListsOnlyTheOfferedIdentity) {
    Stack stack(agent_.location());
    // Before the first offer the proxy exposes nothing, although the agent already holds two keys.
    EXPECT_TRUE(stack.list().empty());
    // The second pass also expects a single entry, which shows that an offer replaces the one
    // before it instead of adding to it.
    for (const auto& identity : identities_) {
        stack.proxy->offer(identity);
        const auto listed = stack.list();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].key_blob, identity.key_blob);
    }
    stack.proxy->offer(std::nullopt);
    EXPECT_TRUE(stack.list().empty());
}

TEST_F(ProxyWithRealAgent, SignsForTheOfferedKeyWithSha2Only) {
    Stack stack(agent_.location());
    stack.proxy->offer(rsa());
    const std::string message = "challenge";
    // Wraps the message in the form ssh-keygen verifies, so that a program independent of this
    // code can judge the signature.
    const Bytes data = testing::sshsig_signed_data(message);

    const auto sha256 = stack.ask(encode_sign_request(rsa().key_blob, data, flag_rsa_sha2_256));
    ASSERT_TRUE(sha256);
    const auto signature = parse_sign_response(*sha256, "rsa-sha2-256");
    ASSERT_TRUE(signature) << agent_error_text(signature.error());
    // The key type stays ssh-rsa although the signature is rsa-sha2-256: for RSA the name of the
    // key format and that of the signature algorithm differ.
    EXPECT_TRUE(testing::ssh_keygen_verifies(rsa().key_blob, "ssh-rsa", message, signature->blob));

    // SHA-1, and a key the agent holds but that is not the one offered, are both refused.
    EXPECT_EQ(stack.ask(encode_sign_request(rsa().key_blob, data, 0)), encode_failure());
    // Flags of 0 are right for an Ed25519 key, so this refusal can only come from the key not
    // being the offered one.
    EXPECT_EQ(stack.ask(encode_sign_request(ed25519().key_blob, data, 0)), encode_failure());
    // The connection goes on serving afterwards.
    const auto sha512 = stack.ask(encode_sign_request(rsa().key_blob, data, flag_rsa_sha2_512));
    ASSERT_TRUE(sha512);
    EXPECT_TRUE(parse_sign_response(*sha512, "rsa-sha2-512"));
}

TEST_F(ProxyWithRealAgent, NothingElseReachesTheAgent) {
    Stack stack(agent_.location());
    stack.proxy->offer(ed25519());
    // Remove all identities, and lock with a passphrase: both would change the real agent.
    EXPECT_EQ(stack.ask(Bytes{19}), encode_failure());
    // Encodes as 22, then the length 0 0 0 2, then the two characters of the passphrase.
    EXPECT_EQ(stack.ask(WireWriter().byte(22).string(std::string_view("pw")).bytes()),
              encode_failure());
    // Asked directly, past the proxy. Two identities prove both points at once: none was removed,
    // and the agent is not locked, since a locked ssh-agent lists none.
    const auto listed = run_task(list_at(agent_.location()));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
    const auto signed_data = stack.ask(encode_sign_request(ed25519().key_blob, Bytes{1}, 0));
    ASSERT_TRUE(signed_data);
    EXPECT_TRUE(parse_sign_response(*signed_data, "ssh-ed25519"));
}

TEST_F(ProxyWithRealAgent, OversizedRequestClosesTheConnection) {
    Stack stack(agent_.location());
    // Sent raw because framed() would write a true length. The prefix announces 4294967295 bytes
    // and a single one follows, so the proxy has to decide on the length alone instead of waiting
    // for the body.
    send_raw(stack.end.get(), Bytes{0xff, 0xff, 0xff, 0xff, 11});
    EXPECT_FALSE(receive_message(stack.end.get()));
}

TEST_F(ProxyWithRealAgent, AgentGoneIsAFailureAnswer) {
    Stack stack(agent_.location());
    stack.proxy->offer(ed25519());
    // Stopped only after the proxy has its connection, so the loss is met while serving a request
    // and not while opening.
    agent_.stop();
    EXPECT_EQ(stack.ask(encode_sign_request(ed25519().key_blob, Bytes{1}, 0)), encode_failure());
    // The list is the proxy's own and needs no agent.
    EXPECT_EQ(stack.list().size(), 1u);
}

TEST(IdentityProxy, CertificateIsListedPlainAndSignedThroughTheCertificate) {
    AgentProcess agent;
    const auto key = testing::make_key(agent.folder(), "certified", "ecdsa");
    testing::certify(key);
    // Puts both the plain key and its certificate into the agent, which is why the plain one has
    // to be removed next.
    agent.add(key);
    // Only the certificate stays in the agent, so only a request naming it can be signed.
    const auto removed =
        ::talvik::testing::run_program({"env", "SSH_AUTH_SOCK=" + agent.socket().string(),
                                        "ssh-add", "-q", "-d", key.private_key.string() + ".pub"});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    const auto listed = run_task(list_at(agent.location()));
    ASSERT_TRUE(listed && listed->size() == 1);
    const Identity& certified = listed->front();
    ASSERT_TRUE(certified.is_certificate());

    Stack stack(agent.location());
    stack.proxy->offer(certified);
    const auto offered = stack.list();
    ASSERT_EQ(offered.size(), 1u);
    // The proxy lists the plain public key, not the certificate blob under which the agent knows
    // it.
    EXPECT_EQ(testing::base64(offered[0].key_blob), key.base64());
    EXPECT_FALSE(offered[0].is_certificate());

    const std::string message = "challenge";
    // The request names the plain key, which the agent no longer holds by itself. It succeeds only
    // if the proxy puts the certificate's blob in its place before forwarding.
    const auto reply = stack.ask(
        encode_sign_request(offered[0].key_blob, testing::sshsig_signed_data(message), 0));
    ASSERT_TRUE(reply);
    const auto signature = parse_sign_response(*reply, "ecdsa-sha2-nistp256");
    ASSERT_TRUE(signature) << agent_error_text(signature.error());
    EXPECT_TRUE(testing::ssh_keygen_verifies(offered[0].key_blob, "ecdsa-sha2-nistp256", message,
                                             signature->blob));
}

// A well-formed RSA public key blob: the type name, the exponent 1 0 1 (65537) and a modulus of
// 257 bytes. No private key belongs to it, which is enough for agents that never really sign.
Identity rsa_identity() {
    const Bytes blob = WireWriter()
                           .string(std::string_view("ssh-rsa"))
                           .string(Bytes{1, 0, 1})
                           .string(Bytes(257, 9))
                           .bytes();
    return *identity_from_blob(blob, "");
}

TEST(IdentityProxy, HostileSignatureIsNotPassedOn) {
    // Names ssh-rsa, the SHA-1 algorithm, although the request below asks for rsa-sha2-256.
    const Bytes sha1 =
        WireWriter().string(std::string_view("ssh-rsa")).string(Bytes(256, 1)).bytes();
    // Carries the requested algorithm name, but one stray byte follows the signature string.
    const Bytes oversized_tail =
        WireWriter().string(std::string_view("rsa-sha2-256")).string(Bytes(256, 1)).byte(0).bytes();
    // The first two replies are correctly framed and wrong inside. The third is a bare length
    // prefix of 4294967295, after which the stream cannot be followed any further.
    testing::FakeAgent fake({framed(WireWriter().byte(14).string(sha1).bytes()),
                             framed(WireWriter().byte(14).string(oversized_tail).bytes()),
                             Bytes{0xff, 0xff, 0xff, 0xff}});
    Stack stack(fake.location());
    stack.proxy->offer(rsa_identity());
    const Bytes request = encode_sign_request(rsa_identity().key_blob, Bytes{1}, flag_rsa_sha2_256);
    EXPECT_EQ(stack.ask(request), encode_failure());
    EXPECT_EQ(stack.ask(request), encode_failure());
    EXPECT_EQ(stack.ask(request), encode_failure());
    // The agent connection broke on the last reply; the proxy still answers.
    EXPECT_EQ(stack.ask(request), encode_failure());
    EXPECT_EQ(stack.list().size(), 1u);
}

TEST(IdentityProxy, StopsWhileTheAgentIsSilent) {
    testing::SilentAgent silent;
    Stack stack(silent.location());
    stack.proxy->offer(rsa_identity());
    // Sent without reading a reply, because none will come: the proxy is destroyed with this
    // request unanswered, and reset() has to return all the same.
    send_raw(stack.end.get(),
             framed(encode_sign_request(rsa_identity().key_blob, Bytes{1}, flag_rsa_sha2_512)));
    stack.proxy.reset();
    // The stack sees its agent go away.
    EXPECT_FALSE(receive_message(stack.end.get()));
}

}  // namespace
}  // namespace talvik::agent

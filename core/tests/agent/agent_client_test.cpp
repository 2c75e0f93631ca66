// The agent client against a real ssh-agent: listing, signing (checked by ssh-keygen), refusals
// and session binding.

#include "agent/agent_client.hpp"

#include <gtest/gtest.h>

#include "agent/open_agent.hpp"
#include "agent_test_support.hpp"

namespace talvik::agent {
namespace {

using testing::AgentProcess;
using testing::run_task;

// Opens a connection of its own for every call and passes on the error of whichever step fails, so
// tests can check the kind from opening as well as from listing.
asio::awaitable<Result<std::vector<Identity>, AgentError>> list_at(AgentLocation location) {
    auto connection = co_await open_agent(location);
    if (!connection) co_return fail(connection.error());
    AgentClient client(std::move(*connection));
    co_return co_await client.request_identities();
}

// The arguments are taken by value because they live in the coroutine frame: an asio awaitable
// starts only when it is awaited or spawned, by which time a referenced temporary could be gone.
asio::awaitable<Result<Signature, AgentError>> sign_at(AgentLocation location, Identity identity,
                                                       Bytes data, SignatureHash hash) {
    auto connection = co_await open_agent(location);
    if (!connection) co_return fail(connection.error());
    AgentClient client(std::move(*connection));
    co_return co_await client.sign(identity, std::move(data), hash);
}

TEST(AgentClient, EmptyAgentListsNothing) {
    AgentProcess agent;
    const auto identities = run_task(list_at(agent.location()));
    ASSERT_TRUE(identities) << agent_error_text(identities.error());
    EXPECT_TRUE(identities->empty());
}

TEST(AgentClient, MissingSocketIsUnreachable) {
    AgentProcess agent;
    agent.stop();
    // Stopping the agent may not be enough to take the socket file away, so it is removed here to
    // make sure the path leads nowhere.
    std::filesystem::remove(agent.socket());
    const auto identities = run_task(list_at(agent.location()));
    ASSERT_FALSE(identities);
    EXPECT_EQ(identities.error().kind, AgentErrorKind::unreachable);
}

TEST(AgentClient, ListsEveryKeyInTheOrderAdded) {
    AgentProcess agent;
    const auto ed25519 = agent.add_new_key("ed25519");
    const auto ecdsa = agent.add_new_key("ecdsa");
    const auto rsa = agent.add_new_key("rsa");
    const auto identities = run_task(list_at(agent.location()));
    ASSERT_TRUE(identities) << agent_error_text(identities.error());
    ASSERT_EQ(identities->size(), 3u);
    // Pointers in the order of adding, so that index i names the same key here and in the agent's
    // list. The RSA checks below depend on that order too: index 2 is the RSA key and index 0 the
    // ed25519 key.
    const std::vector<const testing::KeyFiles*> keys = {&ed25519, &ecdsa, &rsa};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& identity = (*identities)[i];
        EXPECT_EQ(identity.algorithm, keys[i]->algorithm());
        EXPECT_EQ(testing::base64(identity.key_blob), keys[i]->base64());
        EXPECT_FALSE(identity.is_certificate());
    }
    EXPECT_TRUE(is_rsa_algorithm((*identities)[2].algorithm));
    EXPECT_FALSE(is_rsa_algorithm((*identities)[0].algorithm));
}

// One key type with the hash asked for and the algorithm name the signature must carry. Ed25519
// and ECDSA fix their own hash and use none, while RSA appears once for each SHA-2 size.
struct SignCase {
    std::string key_type;
    SignatureHash hash;
    std::string signature_algorithm;
};

class AgentSigning : public ::testing::TestWithParam<SignCase> {};

TEST_P(AgentSigning, SignatureVerifiesWithTheKey) {
    const auto& param = GetParam();
    AgentProcess agent;
    const auto key = agent.add_new_key(param.key_type);
    const auto identities = run_task(list_at(agent.location()));
    ASSERT_TRUE(identities && identities->size() == 1);
    const Identity& identity = identities->front();

    const std::string message = "the server's challenge";
    // The agent signs the message wrapped in the SSHSIG layout, because that is what ssh-keygen
    // verifies. ssh_keygen_verifies is given the bare message, so signing the bare text here would
    // make the check fail.
    const auto signature = run_task(
        sign_at(agent.location(), identity, testing::sshsig_signed_data(message), param.hash));
    ASSERT_TRUE(signature) << agent_error_text(signature.error());
    EXPECT_EQ(signature->algorithm, param.signature_algorithm);
    EXPECT_TRUE(testing::ssh_keygen_verifies(identity.key_blob, identity.algorithm, message,
                                             signature->blob));
    // The check is a real one: another message does not verify.
    EXPECT_FALSE(testing::ssh_keygen_verifies(identity.key_blob, identity.algorithm,
                                              "another challenge", signature->blob));
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, AgentSigning,
                         ::testing::Values(SignCase{"ed25519", SignatureHash::none, "ssh-ed25519"},
                                           SignCase{"ecdsa", SignatureHash::none,
                                                    "ecdsa-sha2-nistp256"},
                                           SignCase{"rsa", SignatureHash::sha256, "rsa-sha2-256"},
                                           SignCase{"rsa", SignatureHash::sha512, "rsa-sha2-512"}),
                         [](const auto& test_case) {
                             // Test names must be unique within the suite, and the key type alone
                             // would give "rsa" twice. With the hash added they are ed25519_own,
                             // ecdsa_own, rsa_sha256 and rsa_sha512.
                             return test_case.param.key_type + "_" +
                                    (test_case.param.hash == SignatureHash::sha256   ? "sha256"
                                     : test_case.param.hash == SignatureHash::sha512 ? "sha512"
                                                                                     : "own");
                         });

TEST(AgentClient, RsaWithoutSha2IsNeverAskedFor) {
    // The fake agent would answer anything; nothing may reach it.
    testing::FakeAgent fake({});
    // A real agent supplies a genuine RSA identity, while the signing request below is directed at
    // the fake one, which records what it receives.
    AgentProcess agent;
    agent.add_new_key("rsa");
    const auto identities = run_task(list_at(agent.location()));
    ASSERT_TRUE(identities && identities->size() == 1);
    const auto signature = run_task(
        sign_at(fake.location(), identities->front(), Bytes{1, 2, 3}, SignatureHash::none));
    ASSERT_FALSE(signature);
    // not_allowed marks a request the client itself turned down, unlike refused, which reports the
    // agent's answer. The empty request list below proves that the decision came before anything
    // was sent.
    EXPECT_EQ(signature.error().kind, AgentErrorKind::not_allowed);
    EXPECT_TRUE(fake.requests().empty());
}

TEST(AgentClient, DeclinedConfirmationIsARefusal) {
    AgentProcess agent;
    // With confirm set, the agent asks before each use of the key. Listing needs no confirmation,
    // so the identity is still found below and only the signing fails.
    agent.add_new_key("ed25519", /*confirm=*/true);
    const auto identities = run_task(list_at(agent.location()));
    ASSERT_TRUE(identities && identities->size() == 1);
    const auto signature = run_task(
        sign_at(agent.location(), identities->front(), Bytes{1, 2, 3}, SignatureHash::none));
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error().kind, AgentErrorKind::refused);
}

TEST(AgentClient, CertificateIsListedWithItsPlainKey) {
    AgentProcess agent;
    const auto key = testing::make_key(agent.folder(), "certified", "ed25519");
    const std::string certificate = testing::certify(key);
    // ssh-add adds the key and, beside it, its certificate.
    agent.add(key);
    const auto identities = run_task(list_at(agent.location()));
    ASSERT_TRUE(identities) << agent_error_text(identities.error());
    ASSERT_EQ(identities->size(), 2u);
    // The expectations rely on the agent listing the plain key before its certificate, the order
    // in which ssh-add adds them.
    const auto& plain = (*identities)[0];
    const auto& certified = (*identities)[1];
    EXPECT_FALSE(plain.is_certificate());
    ASSERT_TRUE(certified.is_certificate());
    // For a certificate, algorithm and key_blob describe the certified plain key, while agent_blob
    // keeps the certificate as the agent knows it. Code that compares or verifies keys can then
    // treat both entries alike.
    EXPECT_EQ(certified.algorithm, "ssh-ed25519");
    EXPECT_EQ(testing::base64(certified.key_blob), key.base64());
    // The certificate line reads type, base64, comment, and the text between the first and the
    // last space is the base64 part. In "t AAAA c" the spaces are at 1 and 6, so substr(2, 4)
    // gives "AAAA". A comment containing a space would break this.
    EXPECT_EQ(testing::base64(certified.agent_blob),
              certificate.substr(certificate.find(' ') + 1,
                                 certificate.rfind(' ') - certificate.find(' ') - 1));

    // Signing through the certificate gives a signature by the certified key.
    const std::string message = "challenge";
    const auto signature = run_task(sign_at(
        agent.location(), certified, testing::sshsig_signed_data(message), SignatureHash::none));
    ASSERT_TRUE(signature) << agent_error_text(signature.error());
    EXPECT_TRUE(testing::ssh_keygen_verifies(certified.key_blob, certified.algorithm, message,
                                             signature->blob));
}

TEST(AgentClient, RsaCertificateSignsWithSha2) {
    AgentProcess agent;
    const auto key = testing::make_key(agent.folder(), "certified_rsa", "rsa");
    testing::certify(key);
    agent.add(key);
    const auto identities = run_task(list_at(agent.location()));
    ASSERT_TRUE(identities && identities->size() == 2);
    const auto& certified = (*identities)[1];
    ASSERT_TRUE(certified.is_certificate());
    // This is the key's type, which stays ssh-rsa whatever hash is used. The signature names its
    // own algorithm, checked below as rsa-sha2-256.
    EXPECT_EQ(certified.algorithm, "ssh-rsa");
    const std::string message = "challenge";
    const auto signature = run_task(sign_at(
        agent.location(), certified, testing::sshsig_signed_data(message), SignatureHash::sha256));
    ASSERT_TRUE(signature) << agent_error_text(signature.error());
    EXPECT_EQ(signature->algorithm, "rsa-sha2-256");
    EXPECT_TRUE(
        testing::ssh_keygen_verifies(certified.key_blob, "ssh-rsa", message, signature->blob));
}

// The agent checks a binding itself: the host key's signature over the session identifier must
// verify. A host key held by the same agent makes that signature.
asio::awaitable<Result<std::pair<bool, bool>, AgentError>> bind_twice(AgentLocation location,
                                                                      Identity host_key) {
    auto connection = co_await open_agent(location);
    if (!connection) co_return fail(connection.error());
    AgentClient client(std::move(*connection));
    // The agent checks the signature over these bytes and not where they came from, so a fixed
    // 32-byte value can stand for a session identifier.
    const Bytes session_id(32, 0x5a);
    // Asking for no hash works only with a host key that is not RSA, since the client turns down
    // RSA without SHA-2. The caller passes an ed25519 key.
    auto signature = co_await client.sign(host_key, session_id, SignatureHash::none);
    if (!signature) co_return fail(signature.error());

    SessionBinding forged{host_key.key_blob, session_id, signature->blob, false};
    // Flipping one bit of the signature leaves the host key and session identifier as they were,
    // so the signature check alone can tell the two bindings apart.
    forged.signature.back() ^= 1;
    auto refused = co_await client.bind_session(forged);
    // A binding the agent turns down comes back as false, not as an error; this branch is for an
    // exchange that failed. The forged binding goes first, so the genuine one also shows that a
    // refusal leaves the connection usable.
    if (!refused) co_return fail(refused.error());

    SessionBinding genuine{host_key.key_blob, session_id, signature->blob, false};
    auto accepted = co_await client.bind_session(genuine);
    if (!accepted) co_return fail(accepted.error());
    // The bound connection still serves requests.
    auto listed = co_await client.request_identities();
    if (!listed) co_return fail(listed.error());
    // The order matters to the caller: first is the answer to the forged binding, second the
    // answer to the genuine one.
    co_return std::pair{*refused, *accepted};
}

TEST(AgentClient, SessionBindingIsCheckedByTheAgent) {
    AgentProcess agent;
    agent.add_new_key("ed25519");
    const auto identities = run_task(list_at(agent.location()));
    ASSERT_TRUE(identities && identities->size() == 1);
    // The same agent plays both parts: it signs as the host key and then judges the binding made
    // from that signature.
    const auto bound = run_task(bind_twice(agent.location(), identities->front()));
    ASSERT_TRUE(bound) << agent_error_text(bound.error());
    EXPECT_FALSE(bound->first) << "a forged binding was accepted";
    EXPECT_TRUE(bound->second) << "a genuine binding was refused";
}

}  // namespace
}  // namespace talvik::agent

// The agent (`agent`) and everything-the-user-has (`auto`) ways of logging in, against a real
// ssh-agent and our libssh test server: no agent, an empty agent, refused and declined keys,
// RSA identities and server-sig-algs, default key files (plain, encrypted, unreadable), the
// `none` method, and the password at the end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "auth_test_support.hpp"
#include "session/authentication/auto_auth.hpp"
#include "session/test_agent.hpp"
#include "support/sshd_fixture.hpp"

namespace talvik::session::testing {
namespace {

using talvik::testing::generate_key;
using talvik::testing::KeyboardInteractiveQuestion;
using talvik::testing::KeyboardInteractiveRound;
using talvik::testing::SshTestServerScript;

// Creates a key file and returns its public line, ready for a server's authorized_keys. A failure
// is recorded without stopping the test, because ASSERT cannot return from a function with a
// result; the caller then gets an empty string.
std::string make_key(const std::filesystem::path& file, const std::string& type,
                     const std::string& pass = "") {
    auto line = generate_key(file, type, pass);
    EXPECT_TRUE(line) << (line ? "" : line.error());
    return line ? *line : std::string();
}

// Describes a server that logs in the given keys only. sig_algs names the signature types it
// takes, which lets a test authorise an RSA key and still refuse the way it signs.
SshTestServerScript publickey_server(std::vector<std::string> keys, std::string sig_algs = "") {
    SshTestServerScript script;
    script.authorized_keys = std::move(keys);
    script.pubkey_accepted_types = std::move(sig_algs);
    return script;
}

// A key no server of these tests accepts, so that a publickey-only server can be made.
std::string stranger_key(const SessionHarness& harness) {
    // The file sits in the home directory itself and not in .ssh, where the tests put default
    // keys, so the client has no reason to offer it.
    return make_key(harness.home() / "stranger", "ed25519");
}

// Starts one session and drives it to its verdict, connected or failed. Pass kept to hold on to
// the watch, whose prompts can then be examined after the login has ended.
AuthVerdict run(SessionHarness& harness, const talvik::testing::SshTestServer& server,
                model::AuthConfig auth, const Responder& responder,
                std::shared_ptr<SessionWatch>* kept = nullptr) {
    auto watch = harness.start(auth_profile(server, std::move(auth)), responder);
    EXPECT_TRUE(watch);
    // The failure is already recorded; the default verdict only spares the code below from using a
    // watch that does not exist.
    if (!watch) {
        return {};
    }
    auto verdict = run_to_verdict(*watch);
    if (kept != nullptr) {
        *kept = watch;
    }
    return verdict;
}

// In publickey login a client may first ask, without a signature, whether a key would do. Those
// probes are left out, so zero means that the client never signed anything for this server.
int signed_publickey_attempts(const talvik::testing::SshTestServer& server) {
    int count = 0;
    for (const auto& attempt : server.record().auth_attempts) {
        count += attempt.method == "publickey" && attempt.signed_request ? 1 : 0;
    }
    return count;
}

// A verdict carries its failure as the text shown to the user, so the expected kind goes through
// user_message before the comparison. Two kinds with the same text would look alike here.
TEST(AgentAuth, NoAgentIsAgentUnavailable) {
    SessionHarness harness;
    auto server = start_auth_server(publickey_server({stranger_key(harness)}));
    ASSERT_TRUE(server);
    // SSH_AUTH_SOCK unset, then pointing at nothing.
    EXPECT_EQ(run(harness, *server, model::AuthAgent{}, ScriptedResponder().build()).failure,
              user_message(SessionErrorKind::AgentUnavailable));
    ::setenv("SSH_AUTH_SOCK", (harness.home() / "no-agent.sock").c_str(), 1);
    // The variable now names a socket that does not exist, which must end the same way as having
    // no variable at all.
    EXPECT_EQ(run(harness, *server, model::AuthAgent{}, ScriptedResponder().build()).failure,
              user_message(SessionErrorKind::AgentUnavailable));
}

TEST(AgentAuth, EmptyAgentIsAgentEmpty) {
    SessionHarness harness;
    TestAgent agent;
    agent.use();
    // The server would take a key, but not one the client has, so the verdict depends on what the
    // agent can offer.
    auto server = start_auth_server(publickey_server({stranger_key(harness)}));
    ASSERT_TRUE(server);
    EXPECT_EQ(run(harness, *server, model::AuthAgent{}, ScriptedResponder().build()).failure,
              user_message(SessionErrorKind::AgentEmpty));
}

TEST(AgentAuth, AcceptedAgentKeyLogsInAndLeavesNoDescriptorOpen) {
    TestAgent agent;
    // The first identity is refused, so two offers go through the proxy.
    agent.add_new_key("ecdsa");
    const auto line = agent.add_new_key("ed25519");
    auto server = start_auth_server(publickey_server({line}));
    ASSERT_TRUE(server);
    // Counted once the agent and the server are running, so that their own descriptors are part of
    // the baseline and only those of the session can make a difference.
    const std::size_t before = open_descriptor_count();
    {
        // The harness lives in this inner block so that it is destroyed, with whatever it holds
        // open, before the second count.
        SessionHarness harness;
        agent.use();
        EXPECT_TRUE(
            run(harness, *server, model::AuthAgent{}, ScriptedResponder().build()).connected);
    }
    EXPECT_EQ(open_descriptor_count(), before);
}

TEST(AgentAuth, RefusedKeyIsAgentRejected) {
    SessionHarness harness;
    TestAgent agent;
    agent.use();
    agent.add_new_key("ed25519");
    // Only the stranger key is authorised, so the one identity in the agent is offered and turned
    // down.
    auto server = start_auth_server(publickey_server({stranger_key(harness)}));
    ASSERT_TRUE(server);
    EXPECT_EQ(run(harness, *server, model::AuthAgent{}, ScriptedResponder().build()).failure,
              user_message(SessionErrorKind::AgentRejected));
}

TEST(AgentAuth, KeyTheAgentRefusesToSignWithCountsAsRefused) {
    SessionHarness harness;
    TestAgent agent;
    agent.use();
    // The server knows this very key, so the login can fail only at the signature, which the agent
    // withholds for a key that needs confirmation.
    const auto line = agent.add_new_key("ed25519", /*confirm=*/true);
    auto server = start_auth_server(publickey_server({line}));
    ASSERT_TRUE(server);
    EXPECT_EQ(run(harness, *server, model::AuthAgent{}, ScriptedResponder().build()).failure,
              user_message(SessionErrorKind::AgentRejected));
    // Looks at the server's side as well: no login may have succeeded there, whatever the client
    // reports.
    EXPECT_EQ(server->record().authenticated, 0);
}

TEST(AgentAuth, RefusedEd25519FirstThenRsaSignsWithSha256) {
    SessionHarness harness;
    TestAgent agent;
    agent.use();
    agent.add_new_key("ed25519");
    const auto rsa = agent.add_new_key("rsa");
    // The list has rsa-sha2-256 but not rsa-sha2-512, which leaves one SHA-2 signature for the RSA
    // key. With ssh-ed25519 in it, the first key is refused for being unknown and not for its
    // type.
    auto server = start_auth_server(publickey_server({rsa}, "ssh-ed25519,rsa-sha2-256,ssh-rsa"));
    ASSERT_TRUE(server);
    EXPECT_TRUE(run(harness, *server, model::AuthAgent{}, ScriptedResponder().build()).connected);
    const auto attempts = server->record().auth_attempts;
    ASSERT_FALSE(attempts.empty());
    // The first attempt shows that the ed25519 identity was tried before the RSA one, and the last
    // that the login ended with an accepted key.
    EXPECT_EQ(attempts.front().key_type, "ssh-ed25519");
    EXPECT_TRUE(attempts.back().accepted);
}

TEST(AgentAuth, RsaOnlyAgentAgainstASha1OnlyServerIsRsaSha2Unavailable) {
    SessionHarness harness;
    TestAgent agent;
    agent.use();
    const auto rsa = agent.add_new_key("rsa");
    // The RSA key is authorised, but the server takes only ssh-rsa, the signature type that uses
    // SHA-1.
    auto server = start_auth_server(publickey_server({rsa}, "ssh-rsa"));
    ASSERT_TRUE(server);
    EXPECT_EQ(run(harness, *server, model::AuthAgent{}, ScriptedResponder().build()).failure,
              user_message(SessionErrorKind::RsaSha2Unavailable));
    // An ssh-rsa signature would have been accepted, so the absence of signed attempts shows that
    // the client did not fall back to it.
    EXPECT_EQ(signed_publickey_attempts(*server), 0);
}

TEST(AutoAuth, PublickeyOnlyServerWithNothingLocalIsPublicKeyRequiredNoLocalKeys) {
    SessionHarness harness;
    auto server = start_auth_server(publickey_server({stranger_key(harness)}));
    ASSERT_TRUE(server);
    std::shared_ptr<SessionWatch> watch;
    EXPECT_EQ(run(harness, *server, model::AuthAuto{}, ScriptedResponder().build(), &watch).failure,
              user_message(SessionErrorKind::PublicKeyRequiredNoLocalKeys));
    // The server offers neither a password nor keyboard-interactive login, so there is nothing to
    // ask the user for.
    EXPECT_TRUE(secret_prompts(*watch).empty());
}

TEST(AutoAuth, PublickeyOnlyServerWithAnEmptyAgentIsAgentEmpty) {
    SessionHarness harness;
    TestAgent agent;
    agent.use();
    auto server = start_auth_server(publickey_server({stranger_key(harness)}));
    ASSERT_TRUE(server);
    // The only change from the case before is a running agent without keys, and that is enough to
    // turn the verdict from missing local keys into an empty agent.
    EXPECT_EQ(run(harness, *server, model::AuthAuto{}, ScriptedResponder().build()).failure,
              user_message(SessionErrorKind::AgentEmpty));
}

TEST(AutoAuth, RefusedAgentKeyThenDefaultEd25519LogsInWithoutPrompt) {
    SessionHarness harness;
    TestAgent agent;
    agent.use();
    agent.add_new_key("ed25519");
    // The server authorises this file's key and not the agent's, so logging in proves that a
    // refused agent key does not end the attempt.
    const auto line = make_key(harness.home() / ".ssh" / "id_ed25519", "ed25519");
    auto server = start_auth_server(publickey_server({line}));
    ASSERT_TRUE(server);
    std::shared_ptr<SessionWatch> watch;
    EXPECT_TRUE(
        run(harness, *server, model::AuthAuto{}, ScriptedResponder().build(), &watch).connected);
    // The key has no passphrase, so it can be used without a prompt.
    EXPECT_TRUE(secret_prompts(*watch).empty());
}

TEST(AutoAuth, RefusedAgentKeyAndNoDefaultKeysIsAgentRejected) {
    SessionHarness harness;
    TestAgent agent;
    agent.use();
    agent.add_new_key("ecdsa");
    auto server = start_auth_server(publickey_server({stranger_key(harness)}));
    ASSERT_TRUE(server);
    EXPECT_EQ(run(harness, *server, model::AuthAuto{}, ScriptedResponder().build()).failure,
              user_message(SessionErrorKind::AgentRejected));
}

// Tests the ranking of failures directly through auto_failure, without a server. Most rows set
// several flags at once, and the expected kind shows which of them wins.
TEST(AutoAuth, FailureRulesApplyInTheirOrder) {
    struct Case {
        AutoAttempts attempts;
        SessionErrorKind expected;
    };
    // Starts from fresh AutoAttempts and lets the row change it, so a row names only the flags
    // that matter and the rest keep their defaults.
    auto with = [](auto set) {
        AutoAttempts attempts;
        set(attempts);
        return attempts;
    };
    const std::vector<Case> cases = {
        {with([](AutoAttempts& a) {
             // An unreadable key outranks both a rejected default key and a missing agent. It
             // shares its kind with the wrong passphrase of the next row.
             a.key_unreadable = true;
             a.default_key_rejected = true;
             a.agent_unavailable = true;
         }),
         SessionErrorKind::PrivateKeyPassphraseFailed},
        {with([](AutoAttempts& a) { a.passphrase_failed = true; }),
         SessionErrorKind::PrivateKeyPassphraseFailed},
        {with([](AutoAttempts& a) {
             // This row and the next fix the place of the missing RSA signature: above an empty
             // agent, but below a rejected agent key.
             a.rsa_sha2_unavailable = true;
             a.agent_empty = true;
         }),
         SessionErrorKind::RsaSha2Unavailable},
        {with([](AutoAttempts& a) {
             a.rsa_sha2_unavailable = true;
             a.agent_key_rejected = true;
         }),
         SessionErrorKind::AgentRejected},
        {with([](AutoAttempts& a) {
             // When the agent's key and a default key were both refused, the default key is the
             // one reported.
             a.agent_key_rejected = true;
             a.default_key_rejected = true;
         }),
         SessionErrorKind::PublicKeyRejected},
        {with([](AutoAttempts& a) {
             a.insecure_permissions = true;
             a.agent_empty = true;
         }),
         SessionErrorKind::PrivateKeyInsecurePermissions},
        {with([](AutoAttempts& a) {
             // An agent that answered but had no keys says more than one that could not be
             // reached, so it wins.
             a.agent_empty = true;
             a.agent_unavailable = true;
         }),
         SessionErrorKind::AgentEmpty},
        {with([](AutoAttempts& a) { a.agent_unavailable = true; }),
         SessionErrorKind::PublicKeyRequiredNoLocalKeys},
        {AutoAttempts{}, SessionErrorKind::AuthMethodsExhausted},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index in the message counts from zero, so case 3 is the fourth row.
        EXPECT_EQ(auto_failure(cases[i].attempts).kind(), cases[i].expected) << "case " << i;
    }
}

TEST(AutoAuth, AcceptsTheNoneMethodWithoutAnyPrompt) {
    SshTestServerScript script;
    // The script sets no keys and no password, so the none method is the only way in.
    script.accept_none = true;
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    std::shared_ptr<SessionWatch> watch;
    EXPECT_TRUE(
        run(harness, *server, model::AuthAuto{}, ScriptedResponder().build(), &watch).connected);
    EXPECT_TRUE(secret_prompts(*watch).empty());
}

TEST(AutoAuth, WrongPassphraseOfEncryptedDefaultKeyMovesOnAndFails) {
    SessionHarness harness;
    const auto line = make_key(harness.home() / ".ssh" / "id_rsa", "rsa", "right one");
    // The key itself is authorised, so only the wrong passphrase stands between the client and a
    // login.
    auto server = start_auth_server(publickey_server({line}));
    ASSERT_TRUE(server);
    std::shared_ptr<SessionWatch> watch;
    const auto verdict =
        run(harness, *server, model::AuthAuto{},
            ScriptedResponder().answer(PromptKind::passphrase, "wrong").build(), &watch);
    EXPECT_EQ(verdict.failure, user_message(SessionErrorKind::PrivateKeyPassphraseFailed));
    const auto prompts = secret_prompts(*watch);
    // Exactly one prompt: a wrong passphrase is not asked for again, the client goes on without
    // the key.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, PromptKind::passphrase);
    // The text names the key file, so the user can tell which passphrase is wanted.
    EXPECT_EQ(prompts[0].text, "输入默认私钥 id_rsa 的口令");
}

TEST(AutoAuth, EncryptedDefaultKeyOpensWithTheTypedPassphrase) {
    SessionHarness harness;
    const auto line = make_key(harness.home() / ".ssh" / "id_ecdsa", "ecdsa", "right one");
    auto server = start_auth_server(publickey_server({line}));
    ASSERT_TRUE(server);
    // The same setup as in the case before, now with the right answer; the responder picks it by
    // the kind of prompt.
    EXPECT_TRUE(run(harness, *server, model::AuthAuto{},
                    ScriptedResponder().answer(PromptKind::passphrase, "right one").build())
                    .connected);
}

TEST(AutoAuth, GarbageDefaultKeyGivesPassphraseFailedWithoutAsking) {
    // The stream below is a temporary, so the file is flushed and closed before a session reads
    // it. An ofstream creates no directories, so .ssh must already exist in the harness home.
    SessionHarness harness;
    { std::ofstream(harness.home() / ".ssh" / "id_ecdsa") << "garbage\n"; }
    auto server = start_auth_server(publickey_server({stranger_key(harness)}));
    ASSERT_TRUE(server);
    std::shared_ptr<SessionWatch> watch;
    EXPECT_EQ(run(harness, *server, model::AuthAuto{}, ScriptedResponder().build(), &watch).failure,
              user_message(SessionErrorKind::PrivateKeyPassphraseFailed));
    // A file that is no key at all must not be mistaken for an encrypted one, or the user would be
    // asked for a passphrase that cannot help.
    EXPECT_TRUE(secret_prompts(*watch).empty());
}

TEST(AutoAuth, RefusedDefaultKeyIsPublicKeyRejected) {
    SessionHarness harness;
    // The returned line is dropped on purpose: the server must not know this key.
    make_key(harness.home() / ".ssh" / "id_ed25519", "ed25519");
    auto server = start_auth_server(publickey_server({stranger_key(harness)}));
    ASSERT_TRUE(server);
    EXPECT_EQ(run(harness, *server, model::AuthAuto{}, ScriptedResponder().build()).failure,
              user_message(SessionErrorKind::PublicKeyRejected));
}

TEST(AutoAuth, DefaultRsaKeyAgainstASha1OnlyServerIsSkipped) {
    SessionHarness harness;
    const auto line = make_key(harness.home() / ".ssh" / "id_rsa", "rsa");
    // The counterpart of the agent's RSA case, this time with the key in a default file:
    // authorised, yet usable only with an ssh-rsa signature.
    auto server = start_auth_server(publickey_server({line}, "ssh-rsa"));
    ASSERT_TRUE(server);
    EXPECT_EQ(run(harness, *server, model::AuthAuto{}, ScriptedResponder().build()).failure,
              user_message(SessionErrorKind::RsaSha2Unavailable));
    // The key is skipped before anything is signed, not refused by the server afterwards.
    EXPECT_EQ(signed_publickey_attempts(*server), 0);
}

TEST(AutoAuth, KeyboardInteractiveOnlyServerAsksThePasswordOnce) {
    SshTestServerScript script;
    KeyboardInteractiveRound round;
    // The server's question and the reply it expects; the responder below has to give the same
    // text for the login to succeed.
    round.questions.push_back(KeyboardInteractiveQuestion{"Password: ", false, "typed pw"});
    script.keyboard_interactive = {round};
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    std::shared_ptr<SessionWatch> watch;
    EXPECT_TRUE(run(harness, *server, model::AuthAuto{},
                    ScriptedResponder().answer(PromptKind::password, "typed pw").build(), &watch)
                    .connected);
    const auto prompts = secret_prompts(*watch);
    // One question from the server must lead to one prompt, although the login runs through
    // keyboard-interactive and not the password method.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, PromptKind::password);
    // The user sees the client's own wording and not the server's "Password: ".
    EXPECT_EQ(prompts[0].text, "输入 SSH 密码");
}

TEST(AutoAuth, PasswordServerAfterRefusedKeysTakesTheTypedPassword) {
    SessionHarness harness;
    TestAgent agent;
    agent.use();
    agent.add_new_key("ed25519");
    // Neither this key nor the agent's is on the server's list, so both are refused before the
    // password gets its turn.
    make_key(harness.home() / ".ssh" / "id_ed25519", "ed25519");
    SshTestServerScript script = publickey_server({stranger_key(harness)});
    // Added to a server that also takes public keys, so both methods are open. Without it, the
    // same refusals would end in a failure, as in the cases above.
    script.password = "typed pw";
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    EXPECT_TRUE(run(harness, *server, model::AuthAuto{},
                    ScriptedResponder().answer(PromptKind::password, "typed pw").build())
                    .connected);
}

}  // namespace
}  // namespace talvik::session::testing

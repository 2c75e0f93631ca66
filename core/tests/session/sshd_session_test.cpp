// Whole sessions against OpenSSH's sshd running as root with a PAM test user: password and
// keyboard-interactive through PAM, a real shell, server keys first seen, refused and changed,
// an RSA host key signed with SHA-1 only, and a connection that sshd drops during agent
// authentication.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session/authentication/auth_test_support.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_folder.hpp"
#include "support/test_user.hpp"
#include "test_agent.hpp"

namespace talvik::session::testing {
namespace {

using talvik::testing::SshdOptions;
using talvik::testing::SshdServer;

// Runs sessions against a real sshd that each test starts for itself, after skipping when the root
// set-up is not there. The options built here switch password and keyboard-interactive separately,
// so a test decides which method can carry the PAM login. sshd_profile and password_of read the
// address, user and password from the running server, so they need one that has started. Shell
// tests drive the watch directly, while login tests use run_to_verdict and look at its connected
// flag or failure text. Sessions started from one harness share its known-hosts file, which the
// changed-key test depends on.
SshdOptions pam_options(bool password, bool keyboard_interactive) {
    SshdOptions options;
    options.host_key_types = {"ed25519"};
    options.use_test_user = true;
    options.password_authentication = password;
    options.kbd_interactive_authentication = keyboard_interactive;
    return options;
}

// Returns null after recording the failure, so callers assert the pointer first. The streamed
// error() is evaluated only when the check fails, so it is not called on a good result.
std::unique_ptr<SshdServer> start_sshd(const SshdOptions& options) {
    auto started = SshdServer::start(options);
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
}

model::HostProfile sshd_profile(const SshdServer& server, model::AuthConfig auth) {
    return make_profile(server.host(), server.port(), server.user(), std::move(auth));
}

Responder password_of(const SshdServer& server) {
    return ScriptedResponder().answer(PromptKind::password, server.password()).build();
}

// A file that cannot be opened gives an empty string, the same as an empty file. A test that must
// tell the two apart has to check that the file exists.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The same text covers a refused host key, a changed one and a dropped connection, so a match
// alone does not say which of them happened. The tests add checks on prompts or files for that.
const std::string ssh_failure = "SSH 连接失败，请检查网络、端口或服务端状态";

TEST(SshdSession, PasswordThroughPamRunsARealShell) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    auto server = start_sshd(pam_options(true, false));
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch =
        harness.start(sshd_profile(*server, model::AuthPassword{false}), password_of(*server));
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_for_state(SessionState::connected)) << server->log();
    // The terminal echoes the typed command, which contains $((6*7)) but not 42. The awaited text
    // can therefore only come from the shell running it.
    ASSERT_TRUE(run_on(harness.executor(),
                       write_ssh_input(watch->handle(), bytes_of("echo \"$TERM:$((6*7))\"\n"))));
    EXPECT_TRUE(watch->wait_for_output("xterm-256color:42"));
    // stty prints rows before columns, so a terminal of 120 columns by 40 rows reads "40 120".
    ASSERT_TRUE(
        run_on(harness.executor(), write_ssh_input(watch->handle(), bytes_of("stty size\n"))));
    EXPECT_TRUE(watch->wait_for_output("40 120"));

    // The user leaves the shell: the server ends the channel.
    ASSERT_TRUE(run_on(harness.executor(), write_ssh_input(watch->handle(), bytes_of("exit\n"))));
    ASSERT_TRUE(watch->wait_until_ended());
    EXPECT_EQ(watch->final_reason(), "remote channel closed");
    EXPECT_TRUE(watch->errors().empty());
}

// A paste of several server windows, in one input, reaches the remote program whole and in order
// (it goes out paced, in part ahead of the server's window adjustments).
TEST(SshdSession, APasteOfSeveralWindowsArrivesWholeAndInOrder) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    auto server = start_sshd(pam_options(true, false));
    ASSERT_TRUE(server);
    talvik::testing::TempFolder folder("talvik-paste-");
    // The remote shell runs as the test user, who must be able to create a file in a folder made
    // by this process.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    const auto received = folder / "received";
    std::string paste;
    // Stops at the first line that reaches 7 MiB (7 << 20 = 7340032 bytes). The lines are
    // numbered, so a lost, repeated or swapped piece changes the content and not just the length.
    for (int line = 0; paste.size() < (std::size_t{7} << 20); ++line) {
        paste += "line " + std::to_string(line) + " of the paste\n";
    }
    SessionHarness harness;
    auto watch =
        harness.start(sshd_profile(*server, model::AuthPassword{false}), password_of(*server));
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_for_state(SessionState::connected)) << server->log();
    // Raw mode without echo keeps the terminal from editing or returning the paste. The shell
    // joins GO''GO into GOGO, so the echoed command line cannot satisfy the wait; PA''STED works
    // the same way. head takes exactly the paste's size and then ends, which lets the last echo
    // run.
    const std::string command = "stty raw -echo; echo GO''GO; head -c " +
                                std::to_string(paste.size()) + " > " + received.string() +
                                "; echo PA''STED\n";
    ASSERT_TRUE(run_on(harness.executor(), write_ssh_input(watch->handle(), bytes_of(command))));
    // The paste must not be sent before this marker, because until then the terminal may still be
    // in its normal mode.
    ASSERT_TRUE(watch->wait_for_output("GOGO"));
    ASSERT_TRUE(run_on(harness.executor(), write_ssh_input(watch->handle(), bytes_of(paste))));
    ASSERT_TRUE(watch->wait_for_output("PASTED"));
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
    EXPECT_TRUE(read_file(received) == paste);
}

TEST(SshdSession, KeyboardInteractiveThroughPamTakesThePasswordWithoutASecondPrompt) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    // With password authentication off, keyboard-interactive has to carry the login. The session
    // still asks its usual password prompt and uses that answer for PAM's question, so one secret
    // prompt is expected.
    auto server = start_sshd(pam_options(false, true));
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch =
        harness.start(sshd_profile(*server, model::AuthPassword{false}), password_of(*server));
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected) << server->log();
    EXPECT_EQ(secret_prompts(*watch).size(), 1u);
}

TEST(SshdSession, WrongPasswordThroughPamIsRejected) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    auto server = start_sshd(pam_options(true, true));
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(sshd_profile(*server, model::AuthPassword{false}),
                               ScriptedResponder().answer(PromptKind::password, "wrong").build());
    ASSERT_TRUE(watch);
    // A rejected password has its own message, distinct from the general SSH failure.
    EXPECT_EQ(run_to_verdict(*watch).failure, user_message(SessionErrorKind::PasswordRejected));
}

TEST(SshdSession, FirstSeenKeyIsRecordedAndTrustedNextTimeButAChangedKeyIsRefused) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    auto server = start_sshd(pam_options(true, false));
    ASSERT_TRUE(server);
    SessionHarness harness;
    {
        auto watch =
            harness.start(sshd_profile(*server, model::AuthPassword{}), password_of(*server));
        ASSERT_TRUE(watch);
        EXPECT_TRUE(run_to_verdict(*watch).connected);
        ASSERT_FALSE(watch->prompts().empty());
        EXPECT_EQ(watch->prompts().front().kind, PromptKind::host_key);
        EXPECT_EQ(watch->prompts().front().key_type, "ssh-ed25519");
    }
    const std::string recorded = read_file(harness.known_hosts());
    EXPECT_NE(recorded.find("[127.0.0.1]:" + std::to_string(server->port())), std::string::npos);
    {
        auto watch =
            harness.start(sshd_profile(*server, model::AuthPassword{}), password_of(*server));
        ASSERT_TRUE(watch);
        EXPECT_TRUE(run_to_verdict(*watch).connected);
        // The first prompt is now the password: the recorded key was accepted without a question.
        EXPECT_EQ(watch->prompts().front().kind, PromptKind::password);
    }

    ASSERT_TRUE(server->restart_with_new_host_keys());
    auto watch = harness.start(sshd_profile(*server, model::AuthPassword{}), password_of(*server));
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, ssh_failure);
    const auto prompts = watch->prompts();
    // The only prompt is the one about the key, so the password was not asked for after the
    // mismatch.
    ASSERT_EQ(prompts.size(), 1u);
    // An empty id means there is nothing to answer. The prompt only shows the old and new
    // fingerprints, and the user cannot accept the new key through it.
    EXPECT_TRUE(prompts[0].prompt_id.empty());
    EXPECT_TRUE(prompts[0].old_fingerprint_sha256.has_value());
    EXPECT_NE(prompts[0].old_fingerprint_sha256, prompts[0].new_fingerprint_sha256);
    // The record must stay exactly as it was, or the next connection would trust the changed key.
    EXPECT_EQ(read_file(harness.known_hosts()), recorded);
}

TEST(SshdSession, RefusedFirstSeenKeyEndsTheSessionAndRecordsNothing) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    auto server = start_sshd(pam_options(true, false));
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(sshd_profile(*server, model::AuthPassword{}),
                               ScriptedResponder().refuse_host_keys().build());
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, ssh_failure);
    // The file is not even created. Reading it would not show this, since read_file also gives an
    // empty string for an empty file.
    EXPECT_FALSE(std::filesystem::exists(harness.known_hosts()));
}

TEST(SshdSession, RsaHostKeySignedOnlyWithSha1IsStillAccepted) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    SshdOptions options = pam_options(true, false);
    options.host_key_types = {"rsa"};
    // As a signature algorithm, ssh-rsa means RSA with SHA-1. Naming it alone keeps the server
    // from offering the SHA-2 variants, so the connection succeeds only if the client accepts it.
    options.host_key_algorithms = "ssh-rsa";
    auto server = start_sshd(options);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(sshd_profile(*server, model::AuthPassword{}), password_of(*server));
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected) << server->log();
    // ssh-rsa is also the name of the key type, whichever hash signs. This line shows that the RSA
    // key was used; the SHA-1 part rests on the server's option.
    EXPECT_EQ(watch->prompts().front().key_type, "ssh-rsa");
}

TEST(SshdSession, ConnectionDroppedDuringAgentAuthenticationEndsWithTheSshError) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    SshdOptions options = pam_options(true, true);
    // sshd ends the connection once the failed attempts reach this limit.
    options.extra_config = {"MaxAuthTries 1"};
    auto server = start_sshd(options);
    ASSERT_TRUE(server);
    SessionHarness harness;
    TestAgent agent;
    agent.use();
    // The keys are new and unknown to the server, and three of them exceed the limit of one
    // attempt. The connection is lost while the agent's keys are being tried, before the session
    // turns to a password.
    for (int i = 0; i < 3; ++i) {
        agent.add_new_key("ed25519");
    }
    auto watch = harness.start(sshd_profile(*server, model::AuthAuto{}), password_of(*server));
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, ssh_failure) << server->log();
    // No password is asked for on a connection that is gone.
    EXPECT_TRUE(secret_prompts(*watch).empty());
}

}  // namespace
}  // namespace talvik::session::testing

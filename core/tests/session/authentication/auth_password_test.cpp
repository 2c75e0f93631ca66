// Password and keyboard-interactive authentication against our libssh test server: saved and
// typed passwords, the credential-store notice, the password's companion keyboard-interactive,
// multi-question and multi-round info requests, and a server that never stops asking.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth_test_support.hpp"
#include "model/credentials/credential_store.hpp"
#include "session/authentication/ssh_authenticate.hpp"

namespace talvik::session::testing {
namespace {

using talvik::testing::KeyboardInteractiveQuestion;
using talvik::testing::KeyboardInteractiveRound;
using talvik::testing::SshTestServerScript;

// These tests follow one password through a login: typed or loaded from the store, sent to the
// server, reused for a keyboard-interactive question, and saved once it has worked. The server
// script says which methods and answers are accepted, the flag in AuthPassword turns the store on,
// and the responder supplies the typed answers. After run_to_verdict has ended the session, the
// tests compare the verdict with the prompts shown, the stored value and the responses the server
// recorded. Anything the session should find in the store has to be put there before
// harness.start.
const std::string password = "correct horse";

// No keyboard-interactive rounds are scripted, so a refused password has no second method to fall
// back on.
SshTestServerScript password_server() {
    SshTestServerScript script;
    script.password = password;
    return script;
}

// Each pair is the question's text and the answer the server expects. Their order is kept, and the
// server's record lists the responses in that same order.
KeyboardInteractiveRound round_of(std::vector<std::pair<std::string, std::string>> questions) {
    KeyboardInteractiveRound round;
    for (auto& [text, answer] : questions) {
        round.questions.push_back(KeyboardInteractiveQuestion{text, false, answer});
    }
    return round;
}

// Reads whatever store the harness holds at the time of the call; nullopt stands for a failed load
// as well as for no entry. The unnamed namespace keeps it from clashing with the helper of the
// same name in the key tests.
std::optional<std::string> saved(const SessionHarness& harness, const std::string& account) {
    auto loaded = harness.credentials()->load(account);
    if (!loaded || !*loaded) {
        return std::nullopt;
    }
    return std::string((*loaded)->view());
}

TEST(PasswordAuth, TypedPasswordLogsIn) {
    auto server = start_auth_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{false}),
                               ScriptedResponder().answer(PromptKind::password, password).build());
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected);
    const auto prompts = secret_prompts(*watch);
    // Stops the test before prompts[0] is read from an empty list.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "输入 SSH 密码");
    // Nothing was saved without save_to_keyring.
    EXPECT_FALSE(saved(harness, model::password_account("host-1")));
}

// A single wrong answer ends the login; the session doesn't ask for the password again.
TEST(PasswordAuth, WrongPasswordWithoutKeyboardInteractiveIsRejected) {
    auto server = start_auth_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{false}),
                               ScriptedResponder().answer(PromptKind::password, "wrong").build());
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, user_message(SessionErrorKind::PasswordRejected));
}

TEST(PasswordAuth, SavedPasswordIsUsedWithoutAPromptAndKept) {
    auto server = start_auth_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    ASSERT_TRUE(
        harness.credentials()->store(model::password_account("host-1"), SecretString(password)));
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{true}),
                               ScriptedResponder().build());
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected);
    EXPECT_TRUE(secret_prompts(*watch).empty());
    // A login with a saved password must leave the entry as it was.
    EXPECT_EQ(saved(harness, model::password_account("host-1")), password);
}

// Unlike an outdated key passphrase, which is asked for again, a saved password the server refuses
// ends the login.
TEST(PasswordAuth, RefusedSavedPasswordEndsRejectedWithoutPromptAndStaysSaved) {
    auto server = start_auth_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    ASSERT_TRUE(
        harness.credentials()->store(model::password_account("host-1"), SecretString("outdated")));
    // The right password is queued, so a session that asked would log in. The rejection and the
    // empty prompt list together show that it never asked.
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{true}),
                               ScriptedResponder().answer(PromptKind::password, password).build());
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, user_message(SessionErrorKind::PasswordRejected));
    EXPECT_TRUE(secret_prompts(*watch).empty());
    EXPECT_EQ(saved(harness, model::password_account("host-1")), "outdated");
}

TEST(PasswordAuth, TypedPasswordIsSavedAfterTheLogin) {
    auto server = start_auth_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{true}),
                               ScriptedResponder().answer(PromptKind::password, password).build());
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected);
    // The store starts without this entry, so the value can only come from the typed answer.
    // run_to_verdict has waited for the session's end, so the save is no longer under way.
    EXPECT_EQ(saved(harness, model::password_account("host-1")), password);
}

TEST(PasswordAuth, UnavailableStoreSendsTheNoticeAndTheSessionGoesOn) {
    auto server = start_auth_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    // Has to come before harness.start, so that the session gets this store. The profile's flag is
    // true because the store would otherwise not be needed.
    harness.use_credentials(unavailable_credential_store());
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{true}),
                               ScriptedResponder().answer(PromptKind::password, password).build());
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected);
    // The whole list is compared, so the notice must come exactly once and no other error may join
    // it.
    EXPECT_EQ(watch->errors(),
              std::vector<std::string>{"系统钥匙串不可用，凭据仅本次有效，不会落盘"});
    // run_to_verdict closes a connected session itself, which gives this reason. Another reason
    // would mean that the session had ended by some other cause, such as the store.
    EXPECT_EQ(watch->final_reason(), "cancelled");
}

TEST(PasswordAuth, OneQuestionOfKeyboardInteractiveIsAnsweredWithThePassword) {
    SshTestServerScript script;
    // script.password is not set, so the typed password can get through only as the answer to this
    // question.
    script.keyboard_interactive = {round_of({{"Password: ", password}})};
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{false}),
                               ScriptedResponder().answer(PromptKind::password, password).build());
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected);
    // The question "Password: " is answered without being shown, so the one prompt is the
    // session's own.
    ASSERT_EQ(secret_prompts(*watch).size(), 1u);
    // The record has one inner list per round and one string per question: here a single round
    // with a single answer.
    EXPECT_EQ(server->record().keyboard_interactive_responses,
              (std::vector<std::vector<std::string>>{{password}}));
}

// With two questions in a round the password is not filled in for either. It is still asked for
// first, which makes three prompts, but the server's record holds just "1234" and "987654", sent
// as one response.
TEST(PasswordAuth, TwoQuestionsAreAskedInOrderAndAnsweredTogether) {
    SshTestServerScript script;
    script.keyboard_interactive = {round_of({{"Account PIN: ", "1234"}, {"Token: ", "987654"}})};
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{false}),
                               ScriptedResponder()
                                   .answer(PromptKind::password, password)
                                   .answer(PromptKind::keyboard_interactive, "1234")
                                   .answer(PromptKind::keyboard_interactive, "987654")
                                   .build());
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected);
    const auto prompts = secret_prompts(*watch);
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].kind, PromptKind::password);
    EXPECT_EQ(prompts[1].kind, PromptKind::keyboard_interactive);
    EXPECT_EQ(prompts[1].text, "Account PIN: ");
    EXPECT_EQ(prompts[2].text, "Token: ");
    EXPECT_EQ(server->record().keyboard_interactive_responses,
              (std::vector<std::vector<std::string>>{{"1234", "987654"}}));
}

TEST(PasswordAuth, OnlyTheFirstRoundWithQuestionsTakesThePassword) {
    SshTestServerScript script;
    // A round without questions is valid in the protocol and still needs a response, an empty one.
    KeyboardInteractiveRound empty;
    // Round one has nothing to answer and must not use up the password. Round two has one question
    // and takes it. Round three also has one question, but the password is spent, so the user is
    // asked.
    script.keyboard_interactive = {empty, round_of({{"Password: ", password}}),
                                   round_of({{"Verification code: ", "424242"}})};
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{false}),
                               ScriptedResponder()
                                   .answer(PromptKind::password, password)
                                   .answer(PromptKind::keyboard_interactive, "424242")
                                   .build());
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected);
    const auto prompts = secret_prompts(*watch);
    // The password and the code make two prompts; the question of round two is answered without
    // one.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].kind, PromptKind::keyboard_interactive);
    EXPECT_EQ(prompts[1].text, "Verification code: ");
    // The empty first entry shows that the round without questions was answered too, not skipped.
    EXPECT_EQ(server->record().keyboard_interactive_responses,
              (std::vector<std::vector<std::string>>{{}, {password}, {"424242"}}));
}

TEST(PasswordAuth, WrongKeyboardInteractiveAnswerIsRejected) {
    SshTestServerScript script;
    script.keyboard_interactive = {round_of({{"Password: ", password}})};
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    // "nope" is typed at the password prompt and passed on as the answer to the server's question.
    // Its refusal is reported as PasswordRejected, the same error as for the plain password
    // method.
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{false}),
                               ScriptedResponder().answer(PromptKind::password, "nope").build());
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, user_message(SessionErrorKind::PasswordRejected));
}

TEST(PasswordAuth, ServerThatNeverStopsAskingIsStopped) {
    SshTestServerScript script;
    script.keyboard_interactive = {round_of({{"Password: ", password}}),
                                   round_of({{"Again: ", ""}})};
    // The server keeps asking even after correct answers, so the session has to be the one that
    // gives up.
    script.keyboard_interactive_endless = true;
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    ScriptedResponder responder;
    responder.answer(PromptKind::password, password);
    // The first round takes the password; these answers are for the "Again: " rounds that follow,
    // each of which prompts the user.
    for (int i = 0; i < 100; ++i) {
        responder.answer(PromptKind::keyboard_interactive, "again");
    }
    auto watch =
        harness.start(auth_profile(*server, model::AuthPassword{false}), responder.build());
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, user_message(SessionErrorKind::PasswordRejected));
    // The server counts rounds as it sends them, so the bound leaves room for one sent past the
    // limit before the session stops. It is an upper bound, so stopping earlier passes too.
    EXPECT_LE(server->record().keyboard_interactive_rounds_sent,
              keyboard_interactive_round_limit + 1);
}

TEST(PasswordAuth, ServerOfferingNeitherPasswordNorKeyboardInteractiveIsRejected) {
    SshTestServerScript script;
    // Public-key login is all this server is set up for. The profile uses a password, so the key
    // is never offered.
    script.authorized_keys = {
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBdD3ImsOS7nq0lZ4PffNIyOQNEOj3KzH9yEmJeVqoEP"};
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(auth_profile(*server, model::AuthPassword{false}),
                               ScriptedResponder().answer(PromptKind::password, password).build());
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, user_message(SessionErrorKind::PasswordRejected));
    // Before any failure reply the password is tried; its refusal lists no companion.
    for (const auto& attempt : server->record().auth_attempts) {
        // Keyboard-interactive may follow a refused password only if the server's refusal lists
        // it, so not even one such attempt may be on record.
        EXPECT_NE(attempt.method, "keyboard-interactive");
    }
}

}  // namespace
}  // namespace talvik::session::testing

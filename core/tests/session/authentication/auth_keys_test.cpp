// Key-file authentication (`private_key`) against our libssh test server: a key under ~, a
// missing file or a folder, encrypted keys with saved and typed passphrases, unreadable files,
// refused keys, and RSA keys against the server's server-sig-algs.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "auth_test_support.hpp"
#include "model/credentials/credential_store.hpp"
#include "session/authentication/ssh_authenticate.hpp"
#include "support/sshd_fixture.hpp"

namespace talvik::session::testing {
namespace {

using talvik::testing::generate_key;
using talvik::testing::SshTestServerScript;

// Every KeyAuth test writes its key files into the harness's home folder, starts a server that
// lists accepted public-key lines, runs sessions with scripted answers, and compares each verdict
// with a login or one error message. make_key returns the line that key_server takes, so a test
// picks acceptance or refusal by which line it passes on. Files and saved passphrases must exist
// before harness.start. Prompts, the store and the server's record are read after run_to_verdict,
// which waits for the session to end. The ExpandTilde test needs no server and checks a table of
// paths.
const std::string passphrase = "key pass 1";

// A failed generation is recorded with EXPECT, since ASSERT needs a function returning void. The
// caller then goes on with an empty line, so later failures in the same test may only follow from
// this one.
std::string make_key(const std::filesystem::path& file, const std::string& type,
                     const std::string& pass = "") {
    auto line = generate_key(file, type, pass);
    EXPECT_TRUE(line) << (line ? "" : line.error());
    return line ? *line : std::string();
}

// Sets the accepted keys and signature algorithms alone; start_auth_server fills in the user.
// sig_algs is one comma-separated list, not one name per call.
SshTestServerScript key_server(std::vector<std::string> keys, std::string sig_algs = "") {
    SshTestServerScript script;
    script.authorized_keys = std::move(keys);
    script.pubkey_accepted_types = std::move(sig_algs);
    return script;
}

// The path goes into the profile as written, so a leading ~ is left for the session to expand.
// With save set, the session may read and write the passphrase in the credential store.
model::AuthPrivateKey key_at(std::string path, bool save = false) {
    return model::AuthPrivateKey{std::move(path), save};
}

// A failed load and a missing entry both give nullopt, so a caller can't tell them apart. The text
// is copied into a string because loaded ends with this function.
std::optional<std::string> saved(const SessionHarness& harness, const std::string& account) {
    auto loaded = harness.credentials()->load(account);
    if (!loaded || !*loaded) {
        return std::nullopt;
    }
    return std::string((*loaded)->view());
}

TEST(KeyAuth, KeyUnderTheHomeFolderLogsInWithoutPrompt) {
    SessionHarness harness;
    const auto line = make_key(harness.home() / ".ssh" / "work_key", "ed25519");
    auto server = start_auth_server(key_server({line}));
    ASSERT_TRUE(server);
    auto watch = harness.start(auth_profile(*server, key_at("~/.ssh/work_key")),
                               ScriptedResponder().build());
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected);
    // The responder has no answers queued, and an unencrypted key must not need one.
    EXPECT_TRUE(secret_prompts(*watch).empty());
}

TEST(KeyAuth, MissingFileAndFolderAreNotFound) {
    SessionHarness harness;
    // The server would accept this key, but no profile points at it, so the failure comes from the
    // path alone.
    const auto line = make_key(harness.home() / "k", "ed25519");
    auto server = start_auth_server(key_server({line}));
    ASSERT_TRUE(server);
    for (const std::string path : {"~/.ssh/absent", "~/.ssh"}) {
        auto watch =
            harness.start(auth_profile(*server, key_at(path)), ScriptedResponder().build());
        ASSERT_TRUE(watch);
        EXPECT_EQ(run_to_verdict(*watch).failure,
                  user_message(SessionErrorKind::PrivateKeyNotFound))
            << path;
    }
}

// The link's target is relative and resolves against the link's own folder, so following it never
// reaches a file. That has to end as Io, apart from the PrivateKeyNotFound given for an absent
// path.
TEST(KeyAuth, StatusThatCannotBeReadIsAnIoError) {
    SessionHarness harness;
    // A link to itself: its status cannot be read, and not because nothing is there.
    std::filesystem::create_symlink("loop", harness.home() / "loop");
    auto server = start_auth_server(key_server({make_key(harness.home() / "k", "ed25519")}));
    ASSERT_TRUE(server);
    auto watch = harness.start(auth_profile(*server, key_at((harness.home() / "loop").string())),
                               ScriptedResponder().build());
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, user_message(SessionErrorKind::Io));
}

TEST(KeyAuth, UnreadableKeyFailsWithoutAskingForAPassphrase) {
    SessionHarness harness;
    { std::ofstream(harness.home() / "garbage") << "this is not a key\n"; }
    auto server = start_auth_server(key_server({make_key(harness.home() / "k", "ed25519")}));
    ASSERT_TRUE(server);
    // The queued "x" is there to be unused: if the session did ask, it would get an answer and the
    // prompt would show up in the check below.
    auto watch = harness.start(auth_profile(*server, key_at((harness.home() / "garbage").string())),
                               ScriptedResponder().answer(PromptKind::passphrase, "x").build());
    ASSERT_TRUE(watch);
    // A wrong passphrase gives this same error, so only the empty prompt list tells the two cases
    // apart.
    EXPECT_EQ(run_to_verdict(*watch).failure,
              user_message(SessionErrorKind::PrivateKeyPassphraseFailed));
    EXPECT_TRUE(secret_prompts(*watch).empty());
}

// Both sessions share one server and one store. Saving is off, so the right passphrase typed in
// the first session doesn't spare the second one its prompt.
TEST(KeyAuth, EncryptedKeyAsksForThePassphraseOnce) {
    SessionHarness harness;
    const auto path = harness.home() / "enc";
    auto server = start_auth_server(key_server({make_key(path, "ecdsa", passphrase)}));
    ASSERT_TRUE(server);
    {
        auto watch =
            harness.start(auth_profile(*server, key_at(path.string())),
                          ScriptedResponder().answer(PromptKind::passphrase, passphrase).build());
        ASSERT_TRUE(watch);
        EXPECT_TRUE(run_to_verdict(*watch).connected);
        const auto prompts = secret_prompts(*watch);
        // ASSERT, because prompts[0] below would read past the end of an empty list.
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].kind, PromptKind::passphrase);
        EXPECT_EQ(prompts[0].text, "输入私钥口令");
    }
    {
        // The second answer would open the key. The failure with a single prompt shows that a
        // wrong passphrase ends the login instead of leading to another question.
        auto watch = harness.start(auth_profile(*server, key_at(path.string())),
                                   ScriptedResponder()
                                       .answer(PromptKind::passphrase, "wrong")
                                       .answer(PromptKind::passphrase, passphrase)
                                       .build());
        ASSERT_TRUE(watch);
        EXPECT_EQ(run_to_verdict(*watch).failure,
                  user_message(SessionErrorKind::PrivateKeyPassphraseFailed));
        EXPECT_EQ(secret_prompts(*watch).size(), 1u);
    }
}

TEST(KeyAuth, OutdatedSavedPassphraseIsAskedAgainAndTheNewOneSavedAtOnce) {
    SessionHarness harness;
    const auto path = harness.home() / "enc";
    // The public line is dropped on purpose: this key must open locally yet be unknown to the
    // server.
    make_key(path, "ed25519", passphrase);
    // The server knows another key: the typed passphrase is saved before the refusal.
    auto server = start_auth_server(key_server({make_key(harness.home() / "other", "ed25519")}));
    ASSERT_TRUE(server);
    const std::string account = model::passphrase_account("host-1");
    ASSERT_TRUE(harness.credentials()->store(account, SecretString("old passphrase")));
    auto watch =
        harness.start(auth_profile(*server, key_at(path.string(), true)),
                      ScriptedResponder().answer(PromptKind::passphrase, passphrase).build());
    ASSERT_TRUE(watch);
    // This error, not PrivateKeyPassphraseFailed, shows that the typed passphrase opened the key
    // and the server then turned it down.
    EXPECT_EQ(run_to_verdict(*watch).failure, user_message(SessionErrorKind::PublicKeyRejected));
    // The saved "old passphrase" is tried silently, so the one prompt is for its replacement, "key
    // pass 1", which must then be in the store.
    EXPECT_EQ(secret_prompts(*watch).size(), 1u);
    EXPECT_EQ(saved(harness, account), passphrase);
}

TEST(KeyAuth, SavedPassphraseOpensTheKeyWithoutPrompt) {
    SessionHarness harness;
    const auto path = harness.home() / "enc";
    auto server = start_auth_server(key_server({make_key(path, "ed25519", passphrase)}));
    ASSERT_TRUE(server);
    // Must come before harness.start, and under the account the session looks up for this profile.
    // Otherwise the session would have to ask, and no answer is queued.
    ASSERT_TRUE(harness.credentials()->store(model::passphrase_account("host-1"),
                                             SecretString(passphrase)));
    auto watch = harness.start(auth_profile(*server, key_at(path.string(), true)),
                               ScriptedResponder().build());
    ASSERT_TRUE(watch);
    EXPECT_TRUE(run_to_verdict(*watch).connected);
    EXPECT_TRUE(secret_prompts(*watch).empty());
}

TEST(KeyAuth, RefusedKeyIsPublicKeyRejected) {
    SessionHarness harness;
    const auto path = harness.home() / "mine";
    make_key(path, "ed25519");
    // The server knows only the line of "other", while the profile offers "mine". Both are valid
    // keys, so the refusal is about the listing and not the file.
    auto server = start_auth_server(key_server({make_key(harness.home() / "other", "ed25519")}));
    ASSERT_TRUE(server);
    auto watch =
        harness.start(auth_profile(*server, key_at(path.string())), ScriptedResponder().build());
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, user_message(SessionErrorKind::PublicKeyRejected));
}

TEST(KeyAuth, RsaKeySignsWithSha2WhenTheServerListsIt) {
    SessionHarness harness;
    const auto path = harness.home() / "rsa";
    const auto line = make_key(path, "rsa");
    // The first list pairs one SHA-2 algorithm with ssh-rsa, the second holds two SHA-2 ones. The
    // list is part of the script, so each pass needs its own server, while the key stays the same.
    for (const std::string sig_algs : {"rsa-sha2-256,ssh-rsa", "rsa-sha2-512,rsa-sha2-256"}) {
        auto server = start_auth_server(key_server({line}, sig_algs));
        ASSERT_TRUE(server);
        auto watch = harness.start(auth_profile(*server, key_at(path.string())),
                                   ScriptedResponder().build());
        ASSERT_TRUE(watch);
        EXPECT_TRUE(run_to_verdict(*watch).connected) << sig_algs;
    }
}

TEST(KeyAuth, RsaKeyAgainstAServerListingOnlySha1IsRsaSha2Unavailable) {
    SessionHarness harness;
    const auto path = harness.home() / "rsa";
    // The key itself is authorized, so the algorithm list is the only thing in the way of a login.
    auto server = start_auth_server(key_server({make_key(path, "rsa")}, "ssh-rsa"));
    ASSERT_TRUE(server);
    auto watch =
        harness.start(auth_profile(*server, key_at(path.string())), ScriptedResponder().build());
    ASSERT_TRUE(watch);
    EXPECT_EQ(run_to_verdict(*watch).failure, user_message(SessionErrorKind::RsaSha2Unavailable));
    // The key never went out with a SHA-1 signature.
    for (const auto& attempt : server->record().auth_attempts) {
        // Both conditions must hold to fail: an unsigned publickey query is allowed, a signed one
        // is not.
        EXPECT_FALSE(attempt.method == "publickey" && attempt.signed_request);
    }
}

TEST(ExpandTilde, LeadingTildeAndItsSeparatorsBecomeTheHomeFolder) {
    SessionHarness harness;
    const auto home = harness.home();
    struct Case {
        std::string path;
        std::filesystem::path expected;
    };
    // In "~//a" both slashes must go: with one left, home / "/a" would give "/a" on POSIX, as an
    // absolute right side replaces the left. "~name/id" is not read as another user's home; only
    // the ~ is replaced. A ~ further inside a path stays.
    const std::vector<Case> cases = {
        {"~/.ssh/work_key", home / ".ssh/work_key"},
        {"~\\keys\\a", home / "keys\\a"},
        {"~//a", home / "a"},
        {"~", home},
        {"~name/id", home / "name/id"},
        {"/etc/key", "/etc/key"},
        {"relative/~/x", "relative/~/x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Path equality compares the elements and doesn't touch the disk, so none of these files
        // has to exist. A trailing separator counts, so "~" must give home without one.
        EXPECT_EQ(expand_tilde(c.path), c.expected) << c.path;
    }
}

}  // namespace
}  // namespace talvik::session::testing

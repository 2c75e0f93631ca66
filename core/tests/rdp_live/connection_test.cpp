// The connection phase against our own RDP test server: certificate pinning, credentials from
// the store and from the prompt, network-level authentication, and the prompts' rules.

#include <gtest/gtest.h>

#include <thread>

#include "rdp/session/certificates/rdp_known_certs.hpp"
#include "rdp_live/live_session.hpp"
#include "rdp_server/rdp_test_server.hpp"

namespace talvik::rdp::live {
namespace {

using model::RdpSecurityPolicy;
using session::SessionState;
using testing::RdpServerSecurity;
using testing::RdpTestServer;
using testing::RdpTestServerOptions;

// ADD_FAILURE records the problem but does not stop the test, so a failed start comes back as null
// and each caller asserts on the pointer before it touches the server.
std::unique_ptr<RdpTestServer> start_server(RdpTestServerOptions options = {}) {
    auto server = RdpTestServer::start(options);
    if (!server) {
        ADD_FAILURE() << "test server: " << server.error();
        return nullptr;
    }
    return std::move(*server);
}

// Takes address and user name from the running server, so a profile always matches the listener it
// is meant for. The id comes from rdp_profile and is fixed to "live-host", which is the key the
// tests below use to look up the password.
model::HostProfile profile_for(const RdpTestServer& server,
                               RdpSecurityPolicy security = RdpSecurityPolicy::nla_tls) {
    return rdp_profile(server.host(), server.port(), server.options().username, security);
}

// Both sessions share one LiveManager, so the second reads the pin file and credential store the
// first one wrote. The inner scope matters: leaving it runs the session's destructor, which closes
// the session and waits for its threads before the test looks at what was saved.
TEST(RdpLiveConnection, FirstConnectionAsksAndPinsTheNextAsksNothing) {
    auto server = start_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    {
        LiveSession session(manager, profile_for(*server));
        // The profile itself carries AuthPassword{false}, so the password found in the store
        // further down is there because of the remember flag in this reply.
        ASSERT_TRUE(session.connect_answering(server->options().password, /*remember=*/true));
        const auto certificates = session.certificates();
        ASSERT_EQ(certificates.size(), 1u);
        EXPECT_EQ(certificates[0].fingerprint_sha256, server->certificate().fingerprint);
        EXPECT_FALSE(certificates[0].changed_from);
        EXPECT_EQ(session.auth_prompts(), 1u);
        const auto states = session.states();
        // An assertion and not an expectation, because the next lines index into the list. Three
        // is a lower bound: further states between authenticating and connected would not fail the
        // test.
        ASSERT_GE(states.size(), 3u);
        EXPECT_EQ(states[0].state, SessionState::connecting);
        EXPECT_EQ(states[1].state, SessionState::authenticating);
        EXPECT_EQ(states.back().state, SessionState::connected);
        // The first frame message announces the desktop before "connected".
        EXPECT_EQ(session.canvas().resizes(), 1u);
        // 1024 is the width rdp_profile asks for. The canvas takes it from the desktop size in the
        // frame message, so this compares the request with what was really announced.
        EXPECT_EQ(session.canvas().width(), 1024u);
    }
    auto pins = load_known_certs(manager.pin_file());
    ASSERT_TRUE(pins);
    ASSERT_EQ(pins->entries.size(), 1u);
    EXPECT_EQ(pins->entries[0].host, "127.0.0.1");
    EXPECT_EQ(pins->entries[0].port, server->port());
    EXPECT_EQ(pins->entries[0].fingerprint_sha256, server->certificate().fingerprint);
    auto stored = manager.credentials().load(model::password_account("live-host"));
    // The outer value says the store could be read, the inner one that the account has a password.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->view(), server->options().password);

    LiveSession again(manager, profile_for(*server));
    // Waits without answering anything. A certificate or password question would get no reply
    // here, so the session could not reach connected and this line would fail at the time limit.
    ASSERT_TRUE(again.wait_for(is_connected));
    EXPECT_TRUE(again.certificates().empty());
    EXPECT_EQ(again.auth_prompts(), 0u);
}

// The pin is written for the same host and port before the session starts, so the server's real
// certificate meets a different stored fingerprint. Nothing in the test answers a prompt: the
// session has to end by itself.
TEST(RdpLiveConnection, ChangedCertificateIsRefusedWithoutAQuestion) {
    auto server = start_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    const std::string old_pin = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    ASSERT_TRUE(save_known_certs(manager.pin_file(), "127.0.0.1", server->port(), old_pin));

    LiveSession session(manager, profile_for(*server));
    EXPECT_TRUE(session.wait_for_end());
    const auto certificates = session.certificates();
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(certificates[0].fingerprint_sha256, server->certificate().fingerprint);
    // The event carries the new fingerprint and the old pin together. On a first connection
    // changed_from is empty, which is how the two cases are told apart.
    EXPECT_EQ(certificates[0].changed_from, old_pin);
    EXPECT_EQ(session.error_messages(), std::vector<std::string>{"RDP 证书已变更，连接已硬阻断"});
    EXPECT_EQ(session.auth_prompts(), 0u);
    ASSERT_FALSE(session.states().empty());
    EXPECT_EQ(session.states().back().state, SessionState::disconnected);
    EXPECT_EQ(session.states().back().reason, "RDP 证书已变更，连接已硬阻断");
    // The server never saw a logon.
    for (const auto& connection : server->recorder().connections()) {
        EXPECT_TRUE(connection.username.empty());
    }
}

TEST(RdpLiveConnection, RefusedCertificateLeavesThePinFileAlone) {
    auto server = start_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, profile_for(*server));
    ASSERT_TRUE(session.wait_for([](const RdpEvent& event) {
        return std::holds_alternative<RdpCertificateEvent>(event.value);
    }));
    // false is the refusal. It is sent only after the certificate event was seen, so it answers a
    // question that is really open.
    session.send(RdpCommand{RdpRespondCertificateCommand{false}});
    EXPECT_TRUE(session.wait_for_end());
    EXPECT_EQ(session.error_messages(), std::vector<std::string>{"RDP 证书确认已取消"});
    auto pins = load_known_certs(manager.pin_file());
    // No pin file was written before the session, so loading is expected to succeed with an empty
    // list and not to report an error.
    ASSERT_TRUE(pins);
    EXPECT_TRUE(pins->entries.empty());
}

// Three resizes are sent over the two prompts: 1000x700 and 1200x800 during the certificate
// question, 1300x900 during the password question. The test expects a single layout on the server,
// 1300x900, and no key input.
TEST(RdpLiveConnection, OtherCommandsDoNotAnswerAPromptAndTheLastResizeIsApplied) {
    auto server = start_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, profile_for(*server));
    ASSERT_TRUE(session.wait_for([](const RdpEvent& event) {
        return std::holds_alternative<RdpCertificateEvent>(event.value);
    }));
    // What the interface sends right after connecting, while the user reads the question.
    session.send(RdpCommand{RdpResizeCommand{1000, 700}});
    session.send(RdpCommand{RdpInputCommand{RdpInputEvent{KeyInput{"KeyA", true}}}});
    session.send(RdpCommand{RdpClipboardWriteCommand{"early text"}});
    // A password reply while the certificate question is open. If it were kept for the later
    // password prompt, the logon would run with the wrong password, and the wait for the auth
    // event below could fail as well.
    session.send(RdpCommand{RdpRespondAuthCommand{false, SecretString("not the answer")}});
    session.send(RdpCommand{RdpResizeCommand{1200, 800}});
    session.send(RdpCommand{RdpRespondCertificateCommand{true}});
    ASSERT_TRUE(session.wait_for(
        [](const RdpEvent& event) { return std::holds_alternative<RdpAuthEvent>(event.value); }));
    session.send(RdpCommand{RdpResizeCommand{1300, 900}});
    session.send(
        RdpCommand{RdpRespondAuthCommand{false, SecretString(server->options().password)}});
    // wait_for takes events off the queue as it goes, so this continues after the auth event and
    // does not look at earlier ones again.
    ASSERT_TRUE(session.wait_for(is_connected));
    EXPECT_TRUE(session.error_messages().empty());

    // Only the last resize reaches the server, once display control is up.
    ASSERT_TRUE(server->recorder().wait_for([](const auto& connections) {
        // Scans every recorded connection because the test does not assume which index carries the
        // session.
        for (const auto& connection : connections) {
            if (!connection.layouts.empty()) return true;
        }
        return false;
    }));
    std::vector<std::vector<testing::RdpMonitorRecord>> layouts;
    for (const auto& connection : server->recorder().connections()) {
        if (connection.connected) layouts = connection.layouts;
    }
    // Exactly one layout is the point: two or three entries would mean that the earlier sizes were
    // sent as well and not replaced by the last.
    ASSERT_EQ(layouts.size(), 1u);
    ASSERT_EQ(layouts[0].size(), 1u);
    EXPECT_EQ(layouts[0][0].width, 1300u);
    EXPECT_EQ(layouts[0][0].height, 900u);
    // The held key press never went out.
    for (const auto& connection : server->recorder().connections()) {
        EXPECT_TRUE(testing::without_synchronization(connection.inputs).empty());
    }
}

// The store is filled under the account of the profile's id before the session starts.
// connect_answering would reply to a prompt with "never asked", so the count of zero prompts shows
// that the password came from the store.
TEST(RdpLiveConnection, PasswordFromTheStoreNeedsNoPrompt) {
    auto server = start_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    ASSERT_TRUE(manager.credentials().store(model::password_account("live-host"),
                                            SecretString(server->options().password)));
    model::HostProfile profile = profile_for(*server);
    profile.auth = model::AuthPassword{false};
    LiveSession session(manager, profile);
    ASSERT_TRUE(session.connect_answering("never asked"));
    EXPECT_EQ(session.auth_prompts(), 0u);
    const auto connections = server->recorder().connections();
    bool logged_on = false;
    // Collects over all connections, so it is enough that one of them logged on with the user
    // name.
    for (const auto& connection : connections) logged_on |= connection.username == "talvik";
    EXPECT_TRUE(logged_on);
}

TEST(RdpLiveConnection, AuthPromptCarriesTheProfilesSaveFlag) {
    auto server = start_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    model::HostProfile profile = profile_for(*server);
    profile.auth = model::AuthPassword{true};
    LiveSession session(manager, profile);
    ASSERT_TRUE(session.connect_answering(server->options().password));
    // Keeps the loop below from passing without checking anything: with no prompt there would be
    // no auth event to look at.
    ASSERT_EQ(session.auth_prompts(), 1u);
    for (const RdpEvent& event : session.seen()) {
        if (const auto* auth = std::get_if<RdpAuthEvent>(&event.value)) {
            EXPECT_TRUE(auth->save_to_keyring);
        }
    }
    // save_to_keyring stores the password once the connection stands.
    auto stored = manager.credentials().load(model::password_account("live-host"));
    ASSERT_TRUE(stored && *stored);
}

// The reply asks for the password to be remembered, so an empty store afterwards shows that a
// failed logon suppresses the saving, and not merely that nobody asked for it.
TEST(RdpLiveConnection, WrongPasswordUnderNlaFailsOnceAndStoresNothing) {
    auto server = start_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, profile_for(*server));
    EXPECT_FALSE(session.connect_answering("wrong password", /*remember=*/true));
    // connect_answering already returns at the disconnected state. Reading on to the end of the
    // queue makes sure that a second error message, if there were one, is in the list compared
    // next.
    EXPECT_TRUE(session.wait_for_end());
    EXPECT_EQ(session.error_messages(), std::vector<std::string>{"NLA 或凭据认证失败"});
    EXPECT_EQ(session.states().back().reason, "NLA 或凭据认证失败");
    auto stored = manager.credentials().load(model::password_account("live-host"));
    // Reading the store must succeed while the value inside is empty: a missing password is not an
    // error of the store.
    ASSERT_TRUE(stored);
    EXPECT_FALSE(*stored);
    // One attempt, one TCP connection: no check of our own beforehand, no silent retry.
    EXPECT_EQ(server->recorder().accepted(), 1u);
}

// Both sides are set to TLS only, the server through its options and the session through its
// profile. The password is a literal and not the one from the server's options, because the test
// is about the text reaching the server unchanged.
TEST(RdpLiveConnection, TlsOnlyHandsThePasswordToTheLogon) {
    RdpTestServerOptions options;
    options.security = RdpServerSecurity::tls_only;
    auto server = start_server(options);
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, profile_for(*server, RdpSecurityPolicy::tls_only));
    ASSERT_TRUE(session.connect_answering("tls password"));
    EXPECT_EQ(session.auth_prompts(), 1u);
    bool seen = false;
    for (const auto& connection : server->recorder().connections()) {
        // Only connections recorded with TLS security are compared, and seen guards against the
        // case where there is none and the loop checks nothing.
        if (connection.security == "tls") {
            seen = true;
            EXPECT_EQ(connection.username, "talvik");
            EXPECT_EQ(connection.password, "tls password");
        }
    }
    EXPECT_TRUE(seen);
}

TEST(RdpLiveConnection, ClosingDuringTheCredentialsPromptEndsQuietly) {
    auto server = start_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, profile_for(*server));
    ASSERT_TRUE(session.wait_for([](const RdpEvent& event) {
        return std::holds_alternative<RdpCertificateEvent>(event.value);
    }));
    // The certificate has to be accepted first, since the password prompt comes only after it.
    session.send(RdpCommand{RdpRespondCertificateCommand{true}});
    ASSERT_TRUE(session.wait_for(
        [](const RdpEvent& event) { return std::holds_alternative<RdpAuthEvent>(event.value); }));
    // Closes with the password question still unanswered. The end of the queue must follow without
    // an error event, so a close by the user is not reported as a failed logon.
    session.close();
    EXPECT_TRUE(session.wait_for_end());
    EXPECT_TRUE(session.error_messages().empty());
    EXPECT_FALSE(session.states().back().state == SessionState::connected);
}

}  // namespace
}  // namespace talvik::rdp::live

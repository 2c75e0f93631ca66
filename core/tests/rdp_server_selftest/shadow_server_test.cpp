// FreeRDP's shadow server under Xvfb as a second peer, and FreeRDP's own xfreerdp against our
// test server: both peers work with clients other than the one under test.

#include "rdp_server/shadow_server.hpp"

#include <freerdp/error.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "rdp_server/background_process.hpp"
#include "rdp_server/rdp_test_server.hpp"
#include "rdp_server/xvfb_display.hpp"
#include "support/temp_folder.hpp"
#include "test_rdp_client.hpp"

namespace talvik::testing {
namespace {

// Starts a real server, connects a client to it and checks what the two sides then report. The two
// ShadowServer tests go through start_shadow, which turns a failed start into a test failure and a
// null pointer, so they assert on the pointer before using it. client_for then takes port, login
// and size from the running server, so that both ends agree. The last test swaps the roles:
// RdpTestServer is the server, and an xfreerdp process on an Xvfb display is the client.
// Connecting and drawing go on in the background, so the tests wait for conditions with a time
// limit.
std::unique_ptr<ShadowServer> start_shadow(const ShadowServerOptions& options) {
    auto server = ShadowServer::start(options);
    if (!server) {
        ADD_FAILURE() << server.error();
        return nullptr;
    }
    return std::move(*server);
}

// The port comes from the server object and not from its options, so the server must have started.
// A test that wants a bad login changes the returned copy.
TestRdpClientOptions client_for(const ShadowServer& server) {
    TestRdpClientOptions options;
    options.port = server.port();
    options.username = server.options().username;
    options.password = server.options().password;
    options.nla = server.options().nla;
    options.width = server.options().width;
    options.height = server.options().height;
    return options;
}

TEST(ShadowServer, TlsOnlyShowsTheSharedScreen) {
    ShadowServerOptions options;
    options.nla = false;
    auto server = start_shadow(options);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->display().fill_screen(0x3366cc));
    EXPECT_EQ(server->certificate().fingerprint.size(), 50u);

    auto client = TestRdpClient::connect(client_for(*server));
    // connect_finished is set after a failed attempt too, so a refusal ends this wait early and
    // the next check tells the outcome.
    ASSERT_TRUE(client->wait_for([](const auto& s) { return s.connect_finished; }));
    ASSERT_TRUE(client->state().connected) << std::hex << client->state().last_error << "\n"
                                           << server->log();
    // rfind from position 0 can match at the start alone: the client's PEM text must begin with
    // the server's certificate and may go on after it.
    EXPECT_EQ(client->state().certificate_pem.rfind(server->certificate().pem, 0), 0u);
    EXPECT_TRUE(
        client->wait_for_pixels({{0, 0, 0x3366cc}, {512, 384, 0x3366cc}, {1023, 767, 0x3366cc}}))
        << server->log();

    // A change of the screen reaches the client as well.
    ASSERT_TRUE(server->display().fill_screen(0xcc6633));
    EXPECT_TRUE(client->wait_for_pixels({{0, 0, 0xcc6633}, {1023, 767, 0xcc6633}}));
}

TEST(ShadowServer, NlaChecksThePasswordAgainstTheSamFile) {
    auto server = start_shadow({});
    ASSERT_TRUE(server);
    {
        // The scope destroys the first client, which joins its thread, before the second one
        // connects.
        auto client = TestRdpClient::connect(client_for(*server));
        ASSERT_TRUE(client->wait_for([](const auto& s) { return s.connect_finished; }));
        EXPECT_TRUE(client->state().connected) << std::hex << client->state().last_error;
    }
    auto wrong = client_for(*server);
    wrong.password = "not-the-password";
    auto client = TestRdpClient::connect(wrong);
    // ended is set last, after the disconnect, so the state checked next is final.
    ASSERT_TRUE(client->wait_for([](const auto& s) { return s.ended; }));
    EXPECT_FALSE(client->state().connected);
}

// xfreerdp, the client the session's frame rate is measured against, works with our server.
TEST(RdpTestServerWithXfreerdp, ConnectsAndActivates) {
    RdpTestServerOptions options;
    options.drawing = {{.x = 0, .y = 0, .width = 64, .height = 64, .color = 0xff00ff}};
    auto server = RdpTestServer::start(options);
    ASSERT_TRUE(server) << server.error();
    auto display = XvfbDisplay::start(1280, 1024);
    ASSERT_TRUE(display) << display.error();
    TempFolder home("talvik-xfreerdp-home-");

    BackgroundProcessOptions process;
    process.argv = {"xfreerdp",
                    "/v:127.0.0.1:" + std::to_string((*server)->port()),
                    "/u:" + options.username,
                    "/p:" + options.password,
                    "/cert:ignore",
                    "/size:800x600",
                    "-clipboard",
                    "/audio-mode:2"};
    // Both folders lie in the temporary home, so xfreerdp does not pick up settings of the user
    // who runs the test. home is declared before the process and is therefore destroyed after it.
    process.environment = {{"DISPLAY", (*display)->display()},
                           {"HOME", home.path().string()},
                           {"XDG_CONFIG_HOME", (home / ".config").string()}};
    process.log_file = home / "xfreerdp.log";
    auto xfreerdp = BackgroundProcess::start(process);
    ASSERT_TRUE(xfreerdp) << xfreerdp.error();

    EXPECT_TRUE((*server)->recorder().wait_for([](const auto& c) {
        return c.size() == 1 && c[0].drawings_sent >= 1;
    })) << (*xfreerdp)->log();
    // The wait above is an EXPECT, so the list may still be empty here. at() then throws, which
    // fails the test, where [0] would be undefined.
    const auto record = (*server)->recorder().connections().at(0);
    EXPECT_EQ(record.security, "nla");
    EXPECT_EQ(record.username, options.username);
    EXPECT_EQ(record.activations, (std::vector<RdpDesktopSize>{{800, 600}}));
}

}  // namespace
}  // namespace talvik::testing

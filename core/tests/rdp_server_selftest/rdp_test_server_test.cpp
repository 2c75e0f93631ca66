// The RDP test server, driven by FreeRDP's own client library: every mode the session tests rely
// on, shown to work.

#include "rdp_server/rdp_test_server.hpp"

#include <arpa/inet.h>
#include <freerdp/error.h>
#include <freerdp/input.h>
#include <freerdp/scancode.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "test_rdp_client.hpp"

namespace talvik::testing {
namespace {

using namespace std::chrono_literals;

// The green rectangle covers the red one where they overlap, from (100, 50) to (199, 99). The
// checkerboard has 10-pixel cells and ends before (630, 370), so the whole drawing also fits the
// 800x600 desktop of the resize test.
const std::vector<RdpPaint> scripted_drawing = {
    {.x = 0, .y = 0, .width = 200, .height = 100, .color = 0xff0000},
    {.x = 100, .y = 50, .width = 300, .height = 200, .color = 0x00ff00},
    {.x = 500,
     .y = 300,
     .width = 130,
     .height = 70,
     .color = 0x123456,
     .cell = 10,
     .second_color = 0xfedcba},
};

// Points inside, at the edges of and between the painted rectangles.
std::vector<TestRdpClient::Expected> expected_points(const RdpTestServerOptions& options,
                                                     const std::vector<RdpPaint>& paints) {
    std::vector<TestRdpClient::Expected> points;
    // (199, 99) is the red rectangle's last pixel but shows green, since the later paint wins;
    // (99, 50) is still red. (510, 300) is in the second checkerboard column and takes the second
    // colour, while (515, 311) is in column 1, row 1 and has the first again. (400, 249) and (630,
    // 369) are one pixel outside, and (1023, 767) is the last pixel of a 1024x768 desktop.
    for (const auto& [x, y] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0},
                                                                                   {199, 99},
                                                                                   {200, 99},
                                                                                   {99, 50},
                                                                                   {100, 50},
                                                                                   {399, 249},
                                                                                   {400, 249},
                                                                                   {500, 300},
                                                                                   {509, 300},
                                                                                   {510, 300},
                                                                                   {515, 311},
                                                                                   {629, 369},
                                                                                   {630, 369},
                                                                                   {1023, 767}}) {
        points.push_back({x, y, expected_desktop_color(options.background, paints, x, y)});
    }
    return points;
}

// Copies the port and the credentials from the running server, so a client logs on correctly
// unless a test overrides a field afterwards.
TestRdpClientOptions client_for(const RdpTestServer& server) {
    TestRdpClientOptions options;
    options.port = server.port();
    options.username = server.options().username;
    options.password = server.options().password;
    options.domain = server.options().domain;
    return options;
}

// Returns null after recording the failure, because the ASSERT macros cannot be used in a function
// that returns a value. Callers have to check the pointer before they use it.
std::unique_ptr<RdpTestServer> start_server(const RdpTestServerOptions& options) {
    auto server = RdpTestServer::start(options);
    if (!server) {
        ADD_FAILURE() << server.error();
        return nullptr;
    }
    return std::move(*server);
}

// Polls until the condition holds or 20 seconds have passed. The condition is tested before the
// clock, so one that already holds returns without a sleep, and it is called repeatedly, so it may
// keep state between calls.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Waits for the attempt to finish either way and only then asks whether it succeeded, so a refused
// connection returns false without waiting for a success that will not come.
bool connected(const TestRdpClient& client) {
    return client.wait_for([](const auto& s) { return s.connect_finished; }) &&
           client.state().connected;
}

// One pairing of server security, certificate kind and client offer, with the security name the
// server is expected to record. GoogleTest finds PrintTo by argument-dependent lookup and prints
// the case name instead of raw bytes.
struct SecurityCase {
    const char* name;
    friend void PrintTo(const SecurityCase& c, std::ostream* out) { *out << c.name; }
    RdpServerSecurity security;
    RdpCertificateKind certificate;
    bool client_nla;
    const char* expected_security;
};

class RdpTestServerSecurity : public ::testing::TestWithParam<SecurityCase> {};

// Runs a whole connection for each pairing and checks both ends: the pixels and the certificate
// the client saw, then what the server recorded about the same connection.
TEST_P(RdpTestServerSecurity, ConnectsAndShowsTheScriptedDrawing) {
    const auto& param = GetParam();
    RdpTestServerOptions options;
    options.security = param.security;
    options.certificate = param.certificate;
    options.background = 0x202020;
    options.drawing = scripted_drawing;
    auto server = start_server(options);
    ASSERT_TRUE(server);
    auto client_options = client_for(*server);
    client_options.nla = param.client_nla;
    auto client = TestRdpClient::connect(client_options);
    ASSERT_TRUE(connected(*client)) << "error 0x" << std::hex << client->state().last_error;

    EXPECT_TRUE(client->wait_for_pixels(expected_points(options, options.drawing)));
    // FreeRDP hands over the chain it was shown, the leaf first.
    EXPECT_EQ(client->state().certificate_pem.rfind(server->certificate().pem, 0), 0u);
    // The client can show the picture before the server has counted the drawing as sent, so the
    // record is read only after this wait.
    ASSERT_TRUE(server->recorder().wait_for(
        [](const auto& c) { return c.size() == 1 && c[0].drawings_sent == 1; }));
    // A copy, so that the checks below all look at the same moment.
    const auto record = server->recorder().connections().at(0);
    EXPECT_EQ(record.security, param.expected_security);
    EXPECT_EQ(record.username, options.username);
    EXPECT_TRUE(record.connected);
    // Exactly one activation: connecting alone must not cause a resize.
    EXPECT_EQ(record.activations, (std::vector<RdpDesktopSize>{{1024, 768}}));
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(record.problems.empty()) << record.problems.front();
}

// In TlsEc the client offers NLA to a server that takes only TLS, and the connection must settle
// on TLS. In the two Either cases the server is the same and the client's offer alone decides the
// outcome.
INSTANTIATE_TEST_SUITE_P(
    Modes, RdpTestServerSecurity,
    ::testing::Values(
        SecurityCase{"TlsRsa", RdpServerSecurity::tls_only, RdpCertificateKind::rsa, false, "tls"},
        SecurityCase{"TlsEc", RdpServerSecurity::tls_only, RdpCertificateKind::ec, true, "tls"},
        SecurityCase{"NlaRsa", RdpServerSecurity::nla, RdpCertificateKind::rsa, true, "nla"},
        SecurityCase{"NlaEc", RdpServerSecurity::nla, RdpCertificateKind::ec, true, "nla"},
        SecurityCase{"EitherTakesNla", RdpServerSecurity::nla_or_tls, RdpCertificateKind::rsa, true,
                     "nla"},
        SecurityCase{"EitherTakesTls", RdpServerSecurity::nla_or_tls, RdpCertificateKind::rsa,
                     false, "tls"}),
    [](const auto& test) { return std::string(test.param.name); });

// With TLS alone no credentials are checked before the session, so the client connects with a
// logon the server's options were never given. The record must hold exactly what was typed, not
// what the server was configured with.
TEST(RdpTestServer, TlsOnlyRecordsTheClientInfoLogon) {
    RdpTestServerOptions options;
    options.security = RdpServerSecurity::tls_only;
    auto server = start_server(options);
    ASSERT_TRUE(server);
    auto client_options = client_for(*server);
    client_options.nla = false;
    client_options.username = "someone";
    client_options.password = "what-was-typed";
    client_options.domain = "WORKGROUP";
    auto client = TestRdpClient::connect(client_options);
    ASSERT_TRUE(connected(*client));
    ASSERT_TRUE(
        server->recorder().wait_for([](const auto& c) { return c.size() == 1 && c[0].connected; }));
    const auto record = server->recorder().connections().at(0);
    EXPECT_EQ(record.username, "someone");
    EXPECT_EQ(record.password, "what-was-typed");
    EXPECT_EQ(record.domain, "WORKGROUP");
}

// FreeRDP's server refuses a wrong password (when it checks the NTLM message integrity code) and
// an unknown user (when it looks up the SAM file) alike: it closes the connection without an
// error code in a TSRequest. Its client sees a transport failure and tries once more by itself.
struct RefusedLogonCase {
    const char* name;
    friend void PrintTo(const RefusedLogonCase& c, std::ostream* out) { *out << c.name; }
    // A null user name or password keeps the right one that client_for copied, so each case gets
    // just one of the two wrong.
    const char* username;
    const char* password;
    std::uint32_t client_error;
};

class RdpTestServerRefusedLogon : public ::testing::TestWithParam<RefusedLogonCase> {};

TEST_P(RdpTestServerRefusedLogon, EndsBeforeTheSessionStarts) {
    auto server = start_server({});
    ASSERT_TRUE(server);
    auto client_options = client_for(*server);
    if (GetParam().username) client_options.username = GetParam().username;
    if (GetParam().password) client_options.password = GetParam().password;
    auto client = TestRdpClient::connect(client_options);
    // Waits for the end rather than for the connect result, so that the client's own second try is
    // over as well.
    ASSERT_TRUE(client->wait_for([](const auto& s) { return s.ended; }));
    const auto state = client->state();
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(state.last_error, GetParam().client_error) << std::hex << state.last_error;
    // The second try can leave more than one record, and each has to be finished before the
    // checks. The test for empty is needed because all_of is true for an empty list.
    ASSERT_TRUE(server->recorder().wait_for([](const auto& c) {
        return !c.empty() && std::all_of(c.begin(), c.end(), [](const auto& r) { return r.ended; });
    }));
    // A refused logon must not get as far as an activation on either try.
    for (const auto& record : server->recorder().connections()) {
        EXPECT_FALSE(record.connected);
        EXPECT_TRUE(record.activations.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Nla, RdpTestServerRefusedLogon,
    ::testing::Values(
        RefusedLogonCase{"WrongPassword", nullptr, "not-the-password",
                         static_cast<std::uint32_t>(FREERDP_ERROR_CONNECT_TRANSPORT_FAILED)},
        RefusedLogonCase{"UnknownUser", "nobody", nullptr,
                         static_cast<std::uint32_t>(FREERDP_ERROR_CONNECT_TRANSPORT_FAILED)}),
    [](const auto& test) { return std::string(test.param.name); });

// Sends one event after another through the client and expects the server to record the same
// kinds, flags, codes and positions in the same order.
TEST(RdpTestServer, RecordsInputExactlyAsItArrived) {
    auto server = start_server({});
    ASSERT_TRUE(server);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));
    // Client and server run independently, so a connected client does not yet prove that the
    // server has recorded the activation. Input is sent only once the session is active on both
    // sides.
    ASSERT_TRUE(server->recorder().wait_for(
        [](const auto& c) { return c.size() == 1 && !c[0].activations.empty(); }));

    // A button flag without the DOWN flag is a release. The wheel distance is a nine-bit two's
    // complement number in the low bits: 0x078 is +120, one notch, and the negative flag 0x100
    // with 0x088 makes 0x188 = 392, and 392 - 512 = -120. The keys with the extended flag and the
    // character U+4E2D show that neither prefix nor wide code is lost.
    const std::vector<RdpInputRecord> sent = {
        keyboard_input(KBD_FLAGS_DOWN, 0x1E),
        keyboard_input(KBD_FLAGS_RELEASE, 0x1E),
        keyboard_input(KBD_FLAGS_DOWN | KBD_FLAGS_EXTENDED, 0x4B),
        keyboard_input(KBD_FLAGS_RELEASE | KBD_FLAGS_EXTENDED, 0x4B),
        unicode_input(KBD_FLAGS_DOWN, 0x4E2D),
        unicode_input(KBD_FLAGS_RELEASE, 0x4E2D),
        mouse_input(PTR_FLAGS_MOVE, 321, 123),
        mouse_input(PTR_FLAGS_DOWN | PTR_FLAGS_BUTTON1, 321, 123),
        mouse_input(PTR_FLAGS_BUTTON1, 321, 123),
        mouse_input(PTR_FLAGS_WHEEL | 0x0078, 321, 123),
        mouse_input(PTR_FLAGS_WHEEL | PTR_FLAGS_WHEEL_NEGATIVE | 0x0088, 321, 123),
        mouse_input(PTR_FLAGS_HWHEEL | 0x0078, 321, 123),
        extended_mouse_input(PTR_XFLAGS_DOWN | PTR_XFLAGS_BUTTON1, 10, 20),
        extended_mouse_input(PTR_XFLAGS_BUTTON1, 10, 20),
    };
    for (const auto& input : sent) {
        switch (input.kind) {
            case RdpInputKind::keyboard:
                client->send_keyboard(input.flags, input.code);
                break;
            case RdpInputKind::unicode:
                client->send_unicode(input.flags, input.code);
                break;
            case RdpInputKind::mouse:
                client->send_mouse(input.flags, input.x, input.y);
                break;
            case RdpInputKind::extended_mouse:
                client->send_extended_mouse(input.flags, input.x, input.y);
                break;
            // The list above holds only the four kinds handled here.
            default:
                break;
        }
    }
    // Synchronization events are left out of the count because the client sends them by itself.
    // Waiting for at least the number sent, not exactly that number, lets a surplus event reach
    // the comparison below and fail there with a readable difference.
    ASSERT_TRUE(server->recorder().wait_for(
        [&](const auto& c) { return without_synchronization(c[0].inputs).size() >= sent.size(); }));
    EXPECT_EQ(without_synchronization(server->recorder().connections()[0].inputs), sent);
}

// Without the input capabilities announced, FreeRDP's client keeps those events to itself: it
// refuses Unicode keys (the call fails) and drops extended buttons and the horizontal wheel
// without a word (the call succeeds).
TEST(RdpTestServer, UnannouncedInputKindsNeverReachTheServer) {
    RdpTestServerOptions options;
    options.unicode_input = false;
    options.extended_mouse = false;
    auto server = start_server(options);
    ASSERT_TRUE(server);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));
    client->send_unicode(KBD_FLAGS_DOWN, 0x41);
    client->send_extended_mouse(PTR_XFLAGS_DOWN | PTR_XFLAGS_BUTTON1, 1, 1);
    client->send_mouse(PTR_FLAGS_HWHEEL | 0x0078, 1, 1);
    // The ordinary key goes last as a marker. Input keeps its order on the connection, so once
    // this key is recorded, any earlier event that had been sent would be recorded too. That
    // proves the absence without a fixed delay.
    client->send_keyboard(KBD_FLAGS_DOWN, 0x1E);
    ASSERT_TRUE(server->recorder().wait_for(
        [](const auto& c) { return !without_synchronization(c[0].inputs).empty(); }));
    EXPECT_EQ(without_synchronization(server->recorder().connections()[0].inputs),
              (std::vector<RdpInputRecord>{keyboard_input(KBD_FLAGS_DOWN, 0x1E)}));
    // Only the Unicode call reports a refusal; the two mouse calls succeed and are not counted.
    EXPECT_EQ(client->state().refused_inputs, 1);
}

// Follows one text from the server to the client, one back, and a second from the server. Chinese
// characters, a line break and a tab have to survive the UTF-16 conversion on the way unchanged.
TEST(RdpTestServer, ExchangesClipboardTextBothWays) {
    RdpTestServerOptions options;
    options.clipboard_text = "来自服务器 text\r\nline two";
    auto server = start_server(options);
    ASSERT_TRUE(server);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));

    ASSERT_TRUE(client->wait_for([](const auto& s) { return !s.remote_texts.empty(); }));
    EXPECT_EQ(client->state().remote_texts.at(0), options.clipboard_text);

    client->set_clipboard_text("客户端 copy\ttab");
    // The text arrives only after the client has announced its format, so once it is here the
    // format lists checked below are complete.
    ASSERT_TRUE(server->recorder().wait_for(
        [](const auto& c) { return c.size() == 1 && !c[0].client_texts.empty(); }));
    const auto record = server->recorder().connections().at(0);
    EXPECT_EQ(record.client_texts.at(0), "客户端 copy\ttab");
    // The client's first list (empty, at monitor-ready) and the one announcing its text.
    EXPECT_EQ(record.client_format_lists, (std::vector<std::vector<std::uint32_t>>{{}, {13}}));

    // The client appends each text it receives, so a size of 2 means this one arrived in addition
    // to the first and did not replace it.
    server->set_clipboard_text("second");
    ASSERT_TRUE(client->wait_for([](const auto& s) { return s.remote_texts.size() == 2; }));
    EXPECT_EQ(client->state().remote_texts.at(1), "second");
}

// The client asks for a new size over the display control channel, and the server answers by
// activating the session again at that size and repeating its drawing.
TEST(RdpTestServer, DisplayLayoutResizesThroughAReactivation) {
    RdpTestServerOptions options;
    options.drawing = scripted_drawing;
    auto server = start_server(options);
    ASSERT_TRUE(server);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));
    // The channel opens some time after the session itself. Both ends must report it ready, or the
    // layout would be sent before anyone can receive it.
    ASSERT_TRUE(client->wait_for([](const auto& s) { return s.display_control_ready; }));
    ASSERT_TRUE(server->recorder().wait_for(
        [](const auto& c) { return c.size() == 1 && c[0].display_control_ready; }));

    client->send_layout(800, 600);
    ASSERT_TRUE(client->wait_for(
        [](const auto& s) { return s.activations == 2 && s.width == 800 && s.height == 600; }));
    // The second drawing is counted after the second activation, so the wait covers both before
    // the record is copied.
    ASSERT_TRUE(server->recorder().wait_for(
        [](const auto& c) { return c[0].activations.size() == 2 && c[0].drawings_sent == 2; }));
    const auto record = server->recorder().connections().at(0);
    EXPECT_EQ(record.activations, (std::vector<RdpDesktopSize>{{1024, 768}, {800, 600}}));
    // One request with one monitor: the client must not repeat or split its layout.
    ASSERT_EQ(record.layouts.size(), 1u);
    ASSERT_EQ(record.layouts[0].size(), 1u);
    EXPECT_EQ(record.layouts[0][0].width, 800u);
    EXPECT_EQ(record.layouts[0][0].height, 600u);
    EXPECT_EQ(record.layouts[0][0].desktop_scale_factor, 100u);
    // The desktop is drawn again at its new size.
    std::vector<TestRdpClient::Expected> points;
    for (const auto& point : expected_points(options, options.drawing)) {
        // Points outside the new desktop no longer exist in the client's picture. Of the list only
        // (1023, 767) falls away, and (799, 599), the new last pixel, is added in its place.
        if (point.x < 800 && point.y < 600) points.push_back(point);
    }
    points.push_back({799, 599, expected_desktop_color(0, options.drawing, 799, 599)});
    EXPECT_TRUE(client->wait_for_pixels(points));
}

// Here the server changes the size by itself, without a layout request from the client.
TEST(RdpTestServer, ServerSideResizeAndLaterDrawings) {
    auto server = start_server({});
    ASSERT_TRUE(server);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));
    // Seeing black first makes sure that the blue expected next comes from the draw call.
    ASSERT_TRUE(client->wait_for_pixels({{10, 10, 0x000000}}));

    server->draw({{.x = 5, .y = 5, .width = 20, .height = 20, .color = 0x0000ff}});
    // The square covers 5 to 24, so (25, 25) is the first pixel past its corner.
    EXPECT_TRUE(client->wait_for_pixels({{10, 10, 0x0000ff}, {25, 25, 0x000000}}));

    server->resize(640, 480);
    ASSERT_TRUE(client->wait_for([](const auto& s) { return s.width == 640 && s.height == 480; }));
    // Later drawings belong to the desktop: a reactivation draws them again.
    EXPECT_TRUE(client->wait_for_pixels({{10, 10, 0x0000ff}}));
}

// One way to end a session from the server: by option, where the server logs off by itself after a
// delay, or by a call from the test. The error info code has to reach the client unchanged in
// both.
struct LogoffCase {
    const char* name;
    friend void PrintTo(const LogoffCase& c, std::ostream* out) { *out << c.name; }
    bool scripted_by_option;
    std::uint32_t error_info;
};

class RdpTestServerLogoff : public ::testing::TestWithParam<LogoffCase> {};

TEST_P(RdpTestServerLogoff, EndsTheSessionWithTheErrorInfo) {
    RdpTestServerOptions options;
    if (GetParam().scripted_by_option) {
        options.logoff_after = 200ms;
        options.logoff_error_info = GetParam().error_info;
    }
    auto server = start_server(options);
    ASSERT_TRUE(server);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));
    // A call from the test could come before the session is active on the server, so it waits for
    // the activation. In the option case the server keeps the time itself.
    if (!GetParam().scripted_by_option) {
        ASSERT_TRUE(server->recorder().wait_for(
            [](const auto& c) { return c.size() == 1 && !c[0].activations.empty(); }));
        server->logoff(GetParam().error_info);
    }
    ASSERT_TRUE(client->wait_for([](const auto& s) { return s.ended; }));
    EXPECT_EQ(client->state().error_info, GetParam().error_info);
    // The client may notice the end before the server has closed its own record, so this side is
    // waited for separately.
    ASSERT_TRUE(server->recorder().wait_for([](const auto& c) { return c[0].ended; }));
    EXPECT_TRUE(server->recorder().connections()[0].logged_off);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, RdpTestServerLogoff,
    ::testing::Values(LogoffCase{"ByCall", false, rdp_error_info_logoff_by_user},
                      LogoffCase{"AfterDelay", true, rdp_error_info_logoff_by_user},
                      LogoffCase{"RpcDisconnect", false, rdp_error_info_rpc_initiated_disconnect}),
    [](const auto& test) { return std::string(test.param.name); });

// The counterpart of the logoff tests: the connection breaks without a message, so the client has
// no error info (0) and the server does not record a logoff. These two values are what tells a
// lost connection from an ended session.
TEST(RdpTestServer, DroppedConnectionEndsTheClient) {
    auto server = start_server({});
    ASSERT_TRUE(server);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));
    ASSERT_TRUE(server->recorder().wait_for(
        [](const auto& c) { return c.size() == 1 && !c[0].activations.empty(); }));
    server->drop_connections();
    ASSERT_TRUE(client->wait_for([](const auto& s) { return s.ended; }));
    EXPECT_EQ(client->state().error_info, 0u);
    EXPECT_FALSE(server->recorder().connections()[0].logged_off);
}

// Frames have to keep coming without any input from the client, at the desktop size the options
// set.
TEST(RdpTestServer, AnimationKeepsSendingChangingFrames) {
    RdpTestServerOptions options;
    options.animate = true;
    options.desktop_size = RdpDesktopSize{640, 480};
    auto server = start_server(options);
    ASSERT_TRUE(server);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));
    ASSERT_TRUE(server->recorder().wait_for(
        [](const auto& c) { return c.size() == 1 && c[0].animation_frames >= 20; }));
    EXPECT_EQ(server->recorder().connections()[0].activations,
              (std::vector<RdpDesktopSize>{{640, 480}}));
    // The client's picture is some frame of the animation, and a later one follows.
    const auto first = client->pixel(0, 0);
    ASSERT_TRUE(first.has_value());
    // Two frames in a row differ in each tile, so a single pixel is enough to notice that a later
    // frame was drawn.
    EXPECT_TRUE(eventually([&] { return client->pixel(0, 0) != first; }));
}

// A client that stops reading holds the animation back (the server blocks in its write, the frame
// count stands still), and stopping the server still ends at once.
TEST(RdpTestServer, ClientThatReadsNothingHoldsTheServerBack) {
    RdpTestServerOptions options;
    options.animate = true;
    options.desktop_size = RdpDesktopSize{640, 480};
    auto server = start_server(options);
    ASSERT_TRUE(server);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));
    // The animation has to be running before the client pauses; a count that never moved would
    // also stand still.
    ASSERT_TRUE(server->recorder().wait_for(
        [](const auto& c) { return c.size() == 1 && c[0].animation_frames >= 5; }));
    client->pause_reading();
    const auto frames = [&] { return server->recorder().connections()[0].animation_frames; };
    std::uint64_t last = frames();
    // The count does not stop with the pause: frames still fit into the socket buffers until these
    // are full. Each round sleeps 200 ms and compares with the count of the round before, so the
    // loop ends at the first round without a new frame.
    ASSERT_TRUE(eventually([&] {
        std::this_thread::sleep_for(200ms);
        const auto now = frames();
        const bool still = now == last;
        last = now;
        return still;
    }));
    // Another half second without a frame separates a blocked server from a slow one.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(frames(), last);
    // Destroys the server while it is held in its write. The test gets past this line only if
    // stopping breaks that write off.
    server.reset();
    // A paused client cannot notice that the connection has ended; it has to read again to reach
    // the end.
    client->resume_reading();
    EXPECT_TRUE(client->wait_for([](const auto& s) { return s.ended; }));
}

// Exchanges the key and certificate while the server is running. The next client must be shown the
// new certificate, and the port and credentials stay usable.
TEST(RdpTestServer, ReplacedCertificateServesLaterConnections) {
    auto server = start_server({});
    ASSERT_TRUE(server);
    const std::string first_pem = server->certificate().pem;
    const std::string first_fingerprint = server->certificate().fingerprint;
    {
        // The block ends the first client before the certificate is replaced.
        auto client = TestRdpClient::connect(client_for(*server));
        ASSERT_TRUE(connected(*client));
        // rfind with position 0 returns 0 only if the chain starts with this text, so it works as
        // a prefix check.
        EXPECT_EQ(client->state().certificate_pem.rfind(first_pem, 0), 0u);
    }
    ASSERT_TRUE(server->replace_certificate(RdpCertificateKind::ec));
    EXPECT_NE(server->certificate().fingerprint, first_fingerprint);
    EXPECT_EQ(server->certificate().fingerprint.rfind("SHA256:", 0), 0u);
    // "SHA256:" has 7 characters, and a 32-byte digest takes 43 in Base64 without padding: 7 + 43
    // = 50.
    EXPECT_EQ(server->certificate().fingerprint.size(), 50u);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));
    EXPECT_EQ(client->state().certificate_pem.rfind(server->certificate().pem, 0), 0u);
}

// Destroying the server must close sessions that are still in use, without waiting for their
// clients to leave.
TEST(RdpTestServer, StoppingEndsLiveConnections) {
    auto server = start_server({});
    ASSERT_TRUE(server);
    auto client = TestRdpClient::connect(client_for(*server));
    ASSERT_TRUE(connected(*client));
    server.reset();
    EXPECT_TRUE(client->wait_for([](const auto& s) { return s.ended; }));
}

// Counts the direct entries of a folder. Listing /proc/self/fd opens a descriptor of its own,
// which is counted in each call alike, so two results can still be compared.
std::size_t entries_in(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

// A whole session with both channels, run twice: the second run must leave the process with the
// threads and descriptors it had before it (the first one pays for FreeRDP's lazy set-up).
TEST(RdpTestServer, StopsWithoutLeavingThreadsOrDescriptors) {
    // The ASSERT macros return from this lambda only, not from the test. Both channels are awaited
    // so that their threads and descriptors really exist before the session is taken down.
    const auto session = [] {
        RdpTestServerOptions options;
        options.clipboard_text = "x";
        auto server = start_server(options);
        ASSERT_TRUE(server);
        auto client = TestRdpClient::connect(client_for(*server));
        ASSERT_TRUE(connected(*client));
        ASSERT_TRUE(client->wait_for(
            [](const auto& s) { return s.display_control_ready && !s.remote_texts.empty(); }));
        // The client goes first, and the server must record the end while it is still running; it
        // is destroyed when the lambda returns.
        client.reset();
        ASSERT_TRUE(server->recorder().wait_for([](const auto& c) { return c[0].ended; }));
    };
    session();
    // Measured between the two runs: what the first one set up for good is already included, so
    // any difference after the second is something it left behind.
    const std::size_t threads = entries_in("/proc/self/task");
    const std::size_t descriptors = entries_in("/proc/self/fd");
    session();
    EXPECT_EQ(entries_in("/proc/self/task"), threads);
    EXPECT_EQ(entries_in("/proc/self/fd"), descriptors);
}

// The clipboard and display control channels are optional: a client that opens neither still gets
// the full picture, and the server must not report them as ready.
TEST(RdpTestServer, WithoutChannelsTheSessionStillRuns) {
    RdpTestServerOptions options;
    options.drawing = scripted_drawing;
    auto server = start_server(options);
    ASSERT_TRUE(server);
    auto client_options = client_for(*server);
    client_options.clipboard = false;
    client_options.display_control = false;
    auto client = TestRdpClient::connect(client_options);
    ASSERT_TRUE(connected(*client));
    EXPECT_TRUE(client->wait_for_pixels(expected_points(options, options.drawing)));
    const auto record = server->recorder().connections().at(0);
    EXPECT_FALSE(record.clipboard_ready);
    EXPECT_FALSE(record.display_control_ready);
}

// A client that takes the connection sequence one step at a time and can stop after any of them,
// which a full client library would not do. The calls follow the protocol: request, response, then
// the TLS handshake if the case has one, then send. It owns the socket and the TLS objects.
class RawConnection {
  public:
    explicit RawConnection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // If no socket could be made, connect is not called and connected() stays false.
        connected_ =
            fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection() {
        // SSL_set_fd leaves the descriptor in the caller's hands: freeing the TLS object does not
        // close it, so it is closed separately and once.
        if (tls_) SSL_free(tls_);
        if (context_) SSL_CTX_free(context_);
        if (fd_ >= 0) ::close(fd_);
    }

    bool connected() const { return connected_; }
    // An X.224 Connection Request asking for TLS and CredSSP.
    bool send_negotiation_request() {
        // The packet states its own length: 0x13 is 19, the size of the array, and has to change
        // with it. The 0x03 near the end is the sum of the protocol values 1 (TLS) and 2
        // (CredSSP).
        const unsigned char request[] = {0x03, 0x00, 0x00, 0x13, 0x0e, 0xe0, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00};
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test program.
        return ::send(fd_, request, sizeof request, MSG_NOSIGNAL) ==
               static_cast<ssize_t>(sizeof request);
    }
    // The protocol the server's negotiation response selects, if one came.
    std::optional<std::uint32_t> read_negotiation_response() {
        std::array<unsigned char, 19> response{};
        std::size_t have = 0;
        // TCP may deliver the answer in pieces. Each read asks only for what is missing from the
        // 19 bytes, so nothing that belongs to the TLS handshake is taken from the socket. The 5
        // seconds apply to each wait, not to the sum.
        while (have < response.size()) {
            if (!readable(5000)) return std::nullopt;
            const ssize_t n = ::recv(fd_, response.data() + have, response.size() - have, 0);
            if (n <= 0) return std::nullopt;
            have += static_cast<std::size_t>(n);
        }
        // Accepts only a version 3 packet with a Connection Confirm (0xd0) that holds a
        // negotiation response (type 2). A negotiation failure has type 3 and counts as no answer.
        if (response[0] != 0x03 || response[5] != 0xd0 || response[11] != 0x02) {
            return std::nullopt;
        }
        // The field is little-endian, and its low two bytes are enough for the values 1 and 2.
        return std::uint32_t{response[15]} | std::uint32_t{response[16]} << 8;
    }
    // Call it once, after the negotiation response has been read. Whatever was created before a
    // failure stays in the members and is freed by the destructor.
    bool tls_handshake() {
        context_ = SSL_CTX_new(TLS_client_method());
        tls_ = context_ ? SSL_new(context_) : nullptr;
        return tls_ && SSL_set_fd(tls_, fd_) == 1 && SSL_connect(tls_) == 1;
    }
    bool send(const std::string& bytes) {
        // After the handshake the bytes must travel inside TLS records. By default SSL_write
        // succeeds only when everything was written, so a positive result means the whole text.
        if (tls_) return SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size())) > 0;
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool readable(int milliseconds) {
        pollfd ready{fd_, POLLIN, 0};
        // poll also reports a closed or reset connection, so true means there is something to read
        // or the connection has ended. closed_by_server depends on this.
        return ::poll(&ready, 1, milliseconds) == 1;
    }
    // After the server closed its side: the end of the stream or a reset.
    bool closed_by_server() {
        if (!readable(5000)) return false;
        char byte = 0;
        // 0 is an orderly end and -1 a reset. The read goes to the socket below TLS, so any byte
        // still waiting there, even part of a TLS record, makes the result false.
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    SSL_CTX* context_ = nullptr;
    SSL* tls_ = nullptr;
};

// Each stalling mode answers up to its step and then nothing: what a client sends next waits
// for an answer until the client's own limit ends the wait.
struct StallCase {
    // A server mode with the last step it still answers: no selected protocol means the
    // negotiation itself stays unanswered, and tls says whether the handshake must succeed as
    // well.
    const char* name;
    RdpServerMode mode;
    RdpServerSecurity security;
    std::optional<std::uint32_t> selected_protocol;  // none: no negotiation answer
    bool tls;
    friend void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }
};

class RdpTestServerStall : public ::testing::TestWithParam<StallCase> {};

// Walks up to the step where the server falls silent, sends one more message, and expects silence
// on a connection that is still open.
TEST_P(RdpTestServerStall, AnswersUpToItsStepAndThenNothing) {
    const auto& param = GetParam();
    RdpTestServerOptions options;
    options.mode = param.mode;
    options.security = param.security;
    auto server = start_server(options);
    ASSERT_TRUE(server);
    RawConnection connection(server->port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send_negotiation_request());
    // The server records the connection even when it never answers, and this is the only sign of
    // life in the silent mode.
    EXPECT_TRUE(server->recorder().wait_for([](const auto& c) { return c.size() == 1; }));
    if (param.selected_protocol) {
        // Both sides are optionals, so a missing answer fails the comparison just like a wrong
        // protocol.
        EXPECT_EQ(connection.read_negotiation_response(), param.selected_protocol);
    }
    if (param.tls) {
        ASSERT_TRUE(connection.tls_handshake());
        EXPECT_EQ(server->certificate().der.empty(), false);
    }
    // The client's next message: a TLS ClientHello, a TSRequest or an MCS Connect Initial.
    ASSERT_TRUE(connection.send(std::string(64, '\x30')));
    // A closed connection would count as readable too, so this also shows that the server keeps
    // the connection open and does not hang up on the unanswered message.
    EXPECT_FALSE(connection.readable(500));

    // The silence ends only here: dropping must reach connections that never became sessions.
    server->drop_connections();
    EXPECT_TRUE(connection.closed_by_server());
}

// The protocol in the answer follows the server's security setting: 1 for TLS alone, 2 for NLA.
// AfterTls uses NLA, so the handshake succeeds and the CredSSP message after it is the one left
// unanswered.
INSTANTIATE_TEST_SUITE_P(
    Modes, RdpTestServerStall,
    ::testing::Values(
        StallCase{"Silent", RdpServerMode::silent, RdpServerSecurity::nla, std::nullopt, false},
        StallCase{"AfterNegotiationTls", RdpServerMode::stall_after_negotiation,
                  RdpServerSecurity::tls_only, 1u, false},
        StallCase{"AfterNegotiationNla", RdpServerMode::stall_after_negotiation,
                  RdpServerSecurity::nla, 2u, false},
        StallCase{"AfterTls", RdpServerMode::stall_after_tls, RdpServerSecurity::nla, 2u, true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace talvik::testing

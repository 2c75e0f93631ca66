// The connect watchdog ends an attempt from its own thread while FreeRDP connects on the
// session's thread: at the time limit, and at once when the session is closed. These tests also
// run under ThreadSanitizer (scripts/run_tsan_tests.sh), which checks that the two threads share
// nothing but the library's abort event and the session's own socket.

#include <gtest/gtest.h>

#include "rdp_live/live_session.hpp"
#include "rdp_server/rdp_test_server.hpp"

namespace talvik::rdp::live {
namespace {

using session::SessionState;
using testing::RdpServerMode;
using testing::RdpTestServer;
using testing::RdpTestServerOptions;
using namespace std::chrono_literals;

std::unique_ptr<RdpTestServer> stalling_server(RdpServerMode mode) {
    RdpTestServerOptions options;
    options.mode = mode;
    auto server = RdpTestServer::start(options);
    if (!server) {
        ADD_FAILURE() << "stalling listener: " << server.error();
        return nullptr;
    }
    return std::move(*server);
}

model::HostProfile profile_at(const RdpTestServer& server) {
    return rdp_profile(server.host(), server.port(), "talvik", model::RdpSecurityPolicy::nla_tls);
}

TEST(ConnectWatchdog, TimeLimitEndsAHandshakeThatNeverGetsAnAnswer) {
    // The library's TLS handshake waits for ever on a silent server, whatever its abort event.
    auto server = stalling_server(RdpServerMode::stall_after_negotiation);
    ASSERT_TRUE(server);
    LiveManager manager;
    manager.manager().limits.negotiation = 1s;
    LiveSession session(manager, profile_at(*server));
    ASSERT_TRUE(session.wait_for_end());
    EXPECT_EQ(session.error_messages(), std::vector<std::string>{"RDP 连接超时"});
    EXPECT_EQ(server->recorder().accepted(), 1u);
}

TEST(ConnectWatchdog, CloseEndsANegotiationThatNeverGetsAnAnswerQuietly) {
    auto server = stalling_server(RdpServerMode::silent);
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, profile_at(*server));
    ASSERT_TRUE(session.wait_for(
        [](const RdpEvent& event) { return is_state(event, SessionState::authenticating); }));
    session.close();
    ASSERT_TRUE(session.wait_for_end(10s));
    EXPECT_TRUE(session.error_messages().empty());
}

}  // namespace
}  // namespace talvik::rdp::live

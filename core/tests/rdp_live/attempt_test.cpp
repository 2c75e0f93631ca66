// What one connection attempt puts on the wire and how it ends when the server gives up: a
// single TCP connection, the host name as the TLS server name, and a server that closes after
// TLS reported as a dropped connection rather than as refused credentials.

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include "rdp_live/live_session.hpp"
#include "rdp_server/rdp_test_server.hpp"

namespace talvik::rdp::live {
namespace {

using model::RdpSecurityPolicy;
using testing::RdpServerMode;
using testing::RdpTestServer;
using testing::RdpTestServerOptions;

// Whether the system resolves "localhost" to ::1 first, as the session would take it.
bool localhost_is_ipv6_first() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (::getaddrinfo("localhost", "3389", &hints, &found) != 0 || found == nullptr) return false;
    const bool ipv6 = found->ai_family == AF_INET6;
    ::freeaddrinfo(found);
    return ipv6;
}

std::unique_ptr<RdpTestServer> closing_server() {
    RdpTestServerOptions options;
    options.mode = RdpServerMode::close_after_tls;
    options.ipv6 = localhost_is_ipv6_first();
    auto server = RdpTestServer::start(options);
    if (!server) {
        ADD_FAILURE() << "closing listener: " << server.error();
        return nullptr;
    }
    return std::move(*server);
}

model::HostProfile localhost_profile(const RdpTestServer& server) {
    return rdp_profile("localhost", server.port(), "talvik", RdpSecurityPolicy::nla_tls);
}

TEST(RdpLiveAttempt, TlsServerNameIsTheProfilesHostName) {
    auto server = closing_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, localhost_profile(*server));
    ASSERT_TRUE(server->recorder().wait_for([](const auto& connections) {
        return !connections.empty() && !connections[0].tls_server_name.empty();
    }));
    EXPECT_EQ(server->recorder().connections()[0].tls_server_name, "localhost");
}

TEST(RdpLiveAttempt, ServerThatClosesAfterTlsDroppedTheConnection) {
    auto server = closing_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, localhost_profile(*server));
    // The user accepts the certificate and gives a password: the server is gone by then, and
    // network-level authentication never gets an answer.
    EXPECT_FALSE(session.connect_answering("any password"));
    ASSERT_TRUE(session.wait_for_end());
    EXPECT_EQ(session.certificates().size(), 1u);
    EXPECT_EQ(session.error_messages(), std::vector<std::string>{"远端强制断开"});
    EXPECT_EQ(server->recorder().accepted(), 1u);
}

TEST(RdpLiveAttempt, SuccessfulAttemptIsOneTcpConnection) {
    auto server = RdpTestServer::start();
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(
        manager, rdp_profile((*server)->host(), (*server)->port(), (*server)->options().username,
                             RdpSecurityPolicy::nla_tls));
    ASSERT_TRUE(session.connect_answering((*server)->options().password));
    session.close();
    ASSERT_TRUE(session.wait_for_end());
    EXPECT_EQ((*server)->recorder().accepted(), 1u);
}

}  // namespace
}  // namespace talvik::rdp::live

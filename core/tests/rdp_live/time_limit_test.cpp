// Every wait of the connection phase ends: at its time limit, on the shutdown flag, or with the
// right error for a server that cannot be reached. The limits are shortened for the tests.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "rdp/session/certificates/rdp_known_certs.hpp"
#include "rdp_live/live_session.hpp"
#include "rdp_server/rdp_test_server.hpp"

namespace talvik::rdp::live {
namespace {

using session::SessionState;
using testing::RdpServerMode;
using testing::RdpTestServer;
using testing::RdpTestServerOptions;
using namespace std::chrono_literals;

// Gives a server in silent mode, for the waits that only a time limit or a close can end. Null
// after a recorded failure, so callers check it first.
std::unique_ptr<RdpTestServer> silent_server() {
    RdpTestServerOptions options;
    options.mode = RdpServerMode::silent;
    auto server = RdpTestServer::start(options);
    if (!server) {
        ADD_FAILURE() << "silent listener: " << server.error();
        return nullptr;
    }
    return std::move(*server);
}

model::HostProfile profile_at(const std::string& host, std::uint16_t port) {
    return rdp_profile(host, port, "talvik", model::RdpSecurityPolicy::nla_tls);
}

// Checks that the session ended by itself with `message` as its one error, and that the last state
// is "disconnected" with the same text as its reason. A failed ASSERT here returns from this
// helper only; the calling test carries on, so it must guard its own indexing.
void expect_ends_with(LiveSession& session, std::string_view message) {
    ASSERT_TRUE(session.wait_for_end());
    EXPECT_EQ(session.error_messages(), std::vector<std::string>{std::string(message)});
    ASSERT_FALSE(session.states().empty());
    EXPECT_EQ(session.states().back().state, SessionState::disconnected);
    EXPECT_EQ(session.states().back().reason, std::string(message));
}

TEST(RdpLiveTimeLimits, ServerThatNeverAnswersTimesOut) {
    auto server = silent_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    // Set before the session is created, because its connection phase starts with it. The other
    // limits stay as they are, so it is the wait for the server's answer that runs out.
    manager.manager().limits.negotiation = 2s;
    LiveSession session(manager, profile_at(server->host(), server->port()));
    expect_ends_with(session, "RDP 连接超时");
    const auto states = session.states();
    // Guards the two indexed reads below, which are reached even when the helper has failed.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0].state, SessionState::connecting);
    EXPECT_EQ(states[1].state, SessionState::authenticating);
}

// No limit is shortened here: the close has to end the wait. The 10 seconds given to wait_for_end
// bound how long the session may take to notice it.
TEST(RdpLiveTimeLimits, ClosingWhileTheServerSaysNothingEndsQuietly) {
    auto server = silent_server();
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, profile_at(server->host(), server->port()));
    ASSERT_TRUE(session.wait_for(
        [](const RdpEvent& event) { return is_state(event, SessionState::authenticating); }));
    // The session's one connection reaches the listener before the close.
    ASSERT_TRUE(server->recorder().wait_for(
        [](const auto& connections) { return connections.size() >= 1; }));
    session.close();
    ASSERT_TRUE(session.wait_for_end(10s));
    EXPECT_EQ(server->recorder().accepted(), 1u);
    EXPECT_TRUE(session.error_messages().empty());
    // A close from this side adds no "disconnected" event, so the last state is still the one
    // reached before it.
    EXPECT_EQ(session.states().back().state, SessionState::authenticating);
}

// Nothing replies to the certificate event: expect_ends_with only reads events, so the prompt
// limit of one second runs out and counts as a refusal.
TEST(RdpLiveTimeLimits, UnansweredCertificateQuestionIsCancelled) {
    auto server = RdpTestServer::start();
    ASSERT_TRUE(server);
    LiveManager manager;
    manager.manager().limits.prompt = 1s;
    LiveSession session(manager, profile_at((*server)->host(), (*server)->port()));
    expect_ends_with(session, "RDP 证书确认已取消");
    EXPECT_EQ(session.certificates().size(), 1u);
}

// The certificate has to be accepted first, since the credentials question comes after it. That
// second question is then left open, and its expiry ends with the same message as a refused logon.
TEST(RdpLiveTimeLimits, UnansweredCredentialsQuestionFailsTheLogon) {
    auto server = RdpTestServer::start();
    ASSERT_TRUE(server);
    LiveManager manager;
    manager.manager().limits.prompt = 1s;
    LiveSession session(manager, profile_at((*server)->host(), (*server)->port()));
    ASSERT_TRUE(session.wait_for([](const RdpEvent& event) {
        return std::holds_alternative<RdpCertificateEvent>(event.value);
    }));
    // The shortened prompt limit covers this question too, so the answer goes out as soon as the
    // event is read.
    session.send(RdpCommand{RdpRespondCertificateCommand{true}});
    expect_ends_with(session, "NLA 或凭据认证失败");
    EXPECT_EQ(session.auth_prompts(), 1u);
}

TEST(RdpLiveTimeLimits, RefusedPortIsRefused) {
    // A port nobody listens on: bind one, note it, close it again.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still 0, which makes the kernel pick a free one. getsockname then
    // writes the chosen number back in network byte order, hence the ntohs below.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);

    LiveManager manager;
    LiveSession session(manager, profile_at("127.0.0.1", ntohs(address.sin_port)));
    expect_ends_with(session, "RDP 连接被拒绝");
    // The refusal comes before "authenticating".
    EXPECT_EQ(session.states().size(), 2u);
}

// The .invalid domain is reserved and never resolves. The expected text is that of a refused port,
// not that of a timeout, and the resolve limit bounds the lookup itself.
TEST(RdpLiveTimeLimits, NameThatDoesNotResolveIsRefused) {
    LiveManager manager;
    manager.manager().limits.resolve = 3s;
    LiveSession session(manager, profile_at("no-such-host.invalid", 3389));
    expect_ends_with(session, "RDP 连接被拒绝");
}

TEST(RdpLiveTimeLimits, BracketedAddressConnectsWithoutResolution) {
    auto server = RdpTestServer::start();
    ASSERT_TRUE(server);
    LiveManager manager;
    // [127.0.0.1] is not a valid IPv6 literal, but the brackets go before anything else.
    LiveSession session(manager, profile_at("[127.0.0.1]", (*server)->port()));
    ASSERT_TRUE(session.connect_answering((*server)->options().password));
    auto pins = load_known_certs(manager.pin_file());
    ASSERT_TRUE(pins);
    ASSERT_EQ(pins->entries.size(), 1u);
    // The pin is stored under the host without its brackets, so both spellings of the address
    // share one entry.
    EXPECT_EQ(pins->entries[0].host, "127.0.0.1");
}

TEST(RdpLiveTimeLimits, TcpConnectionThatHangsTimesOut) {
    // A listener whose accept queue is full and never drained: further connection attempts are
    // neither accepted nor refused, their SYNs dropped.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Linux still queues one connection with a backlog of 0, so it takes the fillers below to make
    // the queue full.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hang the test
        // itself. Its result is ignored: a filler that is still in progress is as expected as one
        // that got in.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }

    LiveManager manager;
    // This limit covers the TCP connect alone; the negotiation limit of the silent server test
    // would start too late, as no connection is ever made.
    manager.manager().limits.tcp_connect = 2s;
    LiveSession session(manager, profile_at("127.0.0.1", ntohs(address.sin_port)));
    expect_ends_with(session, "RDP 连接超时");
    // Two states, as for the refused port: the session never gets to "authenticating".
    EXPECT_EQ(session.states().size(), 2u);
    // The fillers stay open until the session has ended, since they are what keeps the queue full.
    for (int filler : fillers) ::close(filler);
    ::close(listener);
}

}  // namespace
}  // namespace talvik::rdp::live

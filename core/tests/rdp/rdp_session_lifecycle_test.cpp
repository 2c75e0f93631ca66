// Starting, closing and removing sessions, without a server where none is needed.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "model/credentials/secret_facade.hpp"
#include "rdp/session/freerdp/rdp_freerdp_errors.hpp"
#include "rdp/session/rdp_blocking.hpp"
#include "rdp/session/rdp_session.hpp"

namespace talvik::rdp {
namespace {

// The .invalid domain is reserved and never resolves, so a session started from this profile ends
// before it reaches a server. Tests change single fields of the returned copy.
model::HostProfile rdp_host() {
    model::HostProfile profile;
    profile.id = "lifecycle";
    profile.name = "lifecycle";
    profile.host = "no-such-host.invalid";
    profile.port = 3389;
    profile.username = "user";
    profile.protocol = model::HostProtocol::rdp;
    profile.auth = model::AuthPassword{false};
    profile.rdp = model::RdpConfig{};
    return profile;
}

// Secrets stay in memory and the certificate file lies in a directory that is not expected to
// exist, so tests share no stored state.
RdpSessionManager test_manager() {
    auto store = std::make_shared<model::CredentialStore>("io.quillmar.talvik.lifecycle-test",
                                                          model::make_in_memory_secret_facade());
    RdpSessionManager manager =
        new_rdp_session_manager("/nonexistent-talvik/rdp_known_certs.json", store);
    // Bounds the name lookup, so that waiting for the session threads stays short even where a
    // resolver is slow to refuse.
    manager.limits.resolve = std::chrono::seconds(2);
    return manager;
}

// Counts the registered sessions under the registry's lock. The registry is a parameter of the
// lambda and not a capture, because parameters are copied into the coroutine's frame while
// captures stay in the lambda object.
std::size_t registered(asio::io_context& io, const RdpSessionRegistry& sessions) {
    return block_on(io, [](RdpSessionRegistry registry) -> asio::awaitable<std::size_t> {
        auto locking = registry->lock();
        auto guard = co_await std::move(locking);
        // The result is also 0 when the lock could not be obtained.
        co_return guard ? (**guard).size() : 0;
    }(sessions));
}

// Only the protocol differs from a usable profile; the RDP settings are still present. The refusal
// has to come before anything is registered or a thread is started, hence the two zero counts.
TEST(RdpSessionLifecycle, AnSshProfileStartsNothing) {
    asio::io_context io;
    RdpSessionManager manager = test_manager();
    model::HostProfile profile = rdp_host();
    profile.protocol = model::HostProtocol::ssh;
    auto started = block_on(io, start_rdp_session(manager, profile));
    ASSERT_FALSE(started);
    EXPECT_EQ(rdp_error_message(started.error()), "RDP 主机配置无效");
    EXPECT_EQ(registered(io, manager.sessions), 0u);
    EXPECT_EQ(manager.threads->running(), 0u);
}

// Both starts use the same profile, so the part after "rdp-lifecycle-" must make the difference.
TEST(RdpSessionLifecycle, TwoStartsGetTwoIdentifiers) {
    asio::io_context io;
    RdpSessionManager manager = test_manager();
    auto first = block_on(io, start_rdp_session(manager, rdp_host()));
    auto second = block_on(io, start_rdp_session(manager, rdp_host()));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->session_id, second->session_id);
    EXPECT_TRUE(first->session_id.starts_with("rdp-lifecycle-"));
    EXPECT_TRUE(block_on(io, close_rdp_session(first->handle)));
    EXPECT_TRUE(block_on(io, close_rdp_session(second->handle)));
    // Sessions run on threads of their own, so closing only asks them to end; this waits until
    // they have.
    manager.threads->wait_idle();
}

TEST(RdpSessionLifecycle, EndedSessionRemovesItselfAndRefusesCommands) {
    asio::io_context io;
    RdpSessionManager manager = test_manager();
    auto started = block_on(io, start_rdp_session(manager, rdp_host()));
    ASSERT_TRUE(started);
    // The name cannot be resolved: the task reports and ends on its own.
    manager.threads->wait_idle();
    // Nobody called remove_rdp_session, so the session took itself out of the registry.
    EXPECT_EQ(registered(io, manager.sessions), 0u);
    // The handle outlives the session. Closing through it reports the closed command channel
    // instead of succeeding silently.
    auto closed = block_on(io, close_rdp_session(started->handle));
    ASSERT_FALSE(closed);
    EXPECT_EQ(rdp_error_message(closed.error()), "RDP 会话命令通道已关闭");

    std::vector<std::string> messages;
    // No session thread is left to hold the lock, so try_lock is enough here.
    auto guard = started->handle.events->try_lock();
    ASSERT_TRUE(guard);
    // Events queued before the session ended can still be read. Only the errors are kept, since
    // state events are queued as well.
    while (auto event = (**guard).try_receive()) {
        if (const auto* error = std::get_if<RdpErrorEvent>(&event->value)) {
            messages.push_back(error->message);
        }
    }
    // Compares the whole list, so a second error would fail too. A name that does not resolve is
    // reported with the text for a refused connection.
    EXPECT_EQ(messages, std::vector<std::string>{"RDP 连接被拒绝"});
}

// The call has no result to check; it must simply complete and leave the registry empty.
TEST(RdpSessionLifecycle, RemovingAnUnknownSessionIsNoError) {
    asio::io_context io;
    RdpSessionManager manager = test_manager();
    block_on(io, remove_rdp_session(manager, "rdp-unknown-1"));
    EXPECT_EQ(registered(io, manager.sessions), 0u);
}

TEST(RdpSessionLifecycle, ClosedWhileResolvingSendsOnlyConnecting) {
    asio::io_context io;
    RdpSessionManager manager = test_manager();
    auto started = block_on(io, start_rdp_session(manager, rdp_host()));
    ASSERT_TRUE(started);
    // Removes the session right after its start. The handle keeps the event receiver, so what was
    // sent can still be read afterwards.
    block_on(io, remove_rdp_session(manager, started->session_id));
    manager.threads->wait_idle();
    auto guard = started->handle.events->try_lock();
    ASSERT_TRUE(guard);
    std::vector<RdpEvent> events;
    while (auto event = (**guard).try_receive()) events.push_back(std::move(*event));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], (RdpEvent{RdpStateEvent{session::SessionState::connecting, {}}}));
    // Either the flag came first (nothing more), or the refusal was already on its way.
    for (const RdpEvent& event : events) {
        // A certificate event would mean that a connection had been made after all.
        EXPECT_FALSE(std::holds_alternative<RdpCertificateEvent>(event.value));
    }
}

// Several codes share one kind. On failure the code is printed in decimal, so 0x00020018 appears
// as 131096.
TEST(RdpFreerdpErrors, CodesBeforeKeywords) {
    struct Case {
        std::uint32_t code;
        RdpError kind;
    };
    const std::vector<Case> cases = {
        {0x00020018, RdpError::AccountRestricted},  // account locked out
        {0x00020017, RdpError::AccountRestricted},  // account restriction
        {0x00020012, RdpError::AccountRestricted},  // account disabled
        {0x00020014, RdpError::AuthFailed},         // logon failure
        {0x00020009, RdpError::AuthFailed},         // authentication failed
        {0x00020008, RdpError::TlsHandshake},       // TLS connect failed
        {0x0002000D, RdpError::IoFailure},          // transport failed
    };
    for (const Case& c : cases) EXPECT_EQ(rdp_error_from_freerdp(c.code), c.kind) << c.code;
}

// The same error code gets different kinds depending on progress. With transport_failed, an
// authentication that was started but not finished is a failed logon after 900 bytes sent, but a
// remote disconnect after 0 or 31. Once it has finished, 900 bytes also mean a remote disconnect.
// A code that names the wrong password decides by itself, even with 0 bytes sent.
TEST(RdpFreerdpErrors, AFailedConnectionIsLabelledByHowFarItGot) {
    constexpr std::uint32_t transport_failed = 0x0002000D;
    // On its own this code maps to AuthFailed in the test above; here, with authentication never
    // started, it has to give RemoteDisconnect.
    constexpr std::uint32_t authentication_failed = 0x00020009;
    constexpr std::uint32_t wrong_password = 0x00020015;
    constexpr std::uint32_t tls_failed = 0x00020008;
    // The arguments are positional: the error, then four flags in the order decided, nla, started,
    // finished, then the bytes sent, empty where nothing was measured.
    const auto progress = [](std::uint32_t error, bool decided, bool nla, bool started,
                             bool finished, std::optional<std::uint64_t> sent) {
        return ConnectProgress{error, decided, nla, started, finished, sent};
    };
    struct Case {
        ConnectProgress progress;
        RdpError kind;
        // Printed on failure, because several cases share the same code and kind.
        const char* what;
    };
    const std::vector<Case> cases = {
        {progress(tls_failed, false, true, false, false, {}), RdpError::TlsHandshake, "TLS"},
        {progress(transport_failed, false, true, false, false, {}), RdpError::IoFailure,
         "before the certificate"},
        {progress(transport_failed, true, true, true, false, 900), RdpError::AuthFailed,
         "closed after the answer to the challenge"},
        {progress(0, true, true, true, false, 900), RdpError::AuthFailed, "nothing recorded"},
        {progress(transport_failed, true, true, true, false, 0), RdpError::RemoteDisconnect,
         "closed before the challenge"},
        {progress(authentication_failed, true, true, false, false, {}), RdpError::RemoteDisconnect,
         "first message could not be sent"},
        {progress(transport_failed, true, true, true, false, 31), RdpError::RemoteDisconnect,
         "only a close notification went out"},
        {progress(transport_failed, true, true, true, true, 900), RdpError::RemoteDisconnect,
         "closed after authentication"},
        {progress(transport_failed, true, false, false, false, {}), RdpError::RemoteDisconnect,
         "TLS only"},
        {progress(wrong_password, true, true, true, false, 0), RdpError::AuthFailed,
         "the server's own refusal"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rdp_error_of_failed_connect(c.progress), c.kind) << c.what;
    }
}

// Zero must not pass as a logoff, and neither may the idle time-out, although its code lies
// between those that do.
TEST(RdpFreerdpErrors, LogoffCodes) {
    EXPECT_TRUE(is_server_logoff(0x0000000C));
    EXPECT_TRUE(is_server_logoff(0x00000001));
    EXPECT_TRUE(is_server_logoff(0x00000002));
    EXPECT_TRUE(is_server_logoff(0x0000000B));
    EXPECT_FALSE(is_server_logoff(0));
    EXPECT_FALSE(is_server_logoff(0x00000003));  // idle time-out
}

}  // namespace
}  // namespace talvik::rdp

// Servers that stop answering. OpenSSH's sshd with every process of the connection stopped
// (SIGSTOP) in the middle of a paste larger than its channel window: the session must still
// notice the silence through its keepalives, and a close must end it at once, while the write can
// never finish. And a server that falls silent after the login, before the shell is open: a close
// ends that session too.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "session/authentication/auth_test_support.hpp"
#include "support/ssh_test_server.hpp"
#include "support/sshd_fixture.hpp"

namespace talvik::session::testing {
namespace {

using talvik::testing::SshdOptions;
using talvik::testing::SshdServer;

// More than the 2 MiB window sshd gives a session channel, in commands of 1 MiB.
constexpr std::size_t paste_commands = 4;
constexpr std::size_t paste_command_bytes = std::size_t{1} << 20;

// Stops the processes at once; lets them go on when it goes away, and ends them.
class StoppedProcesses {
  public:
    explicit StoppedProcesses(std::vector<pid_t> processes) : processes_(std::move(processes)) {
        for (pid_t process : processes_) {
            ::kill(process, SIGSTOP);
        }
    }
    StoppedProcesses(const StoppedProcesses&) = delete;
    StoppedProcesses& operator=(const StoppedProcesses&) = delete;
    ~StoppedProcesses() {
        for (pid_t process : processes_) {
            ::kill(process, SIGCONT);
            ::kill(process, SIGTERM);
        }
    }
    bool empty() const { return processes_.empty(); }

  private:
    std::vector<pid_t> processes_;
};

class StalledServer : public ::testing::Test {
  protected:
    void SetUp() override {
        TALVIK_SKIP_UNLESS_ROOT_PEERS();
        SshdOptions options;
        options.host_key_types = {"ed25519"};
        options.use_test_user = true;
        options.password_authentication = true;
        auto started = SshdServer::start(options);
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
    }

    // Connects, stops every process sshd runs for the connection, and queues the paste.
    std::shared_ptr<SessionWatch> connect_and_stall() {
        auto watch = harness_.start(
            make_profile(server_->host(), server_->port(), server_->user(),
                         model::AuthPassword{false}),
            ScriptedResponder().answer(PromptKind::password, server_->password()).build());
        EXPECT_TRUE(watch && watch->wait_for_state(SessionState::connected)) << server_->log();
        if (!watch) {
            return nullptr;
        }
        stopped_ = std::make_unique<StoppedProcesses>(server_->connection_processes());
        EXPECT_FALSE(stopped_->empty());
        for (std::size_t i = 0; i < paste_commands; ++i) {
            std::vector<std::uint8_t> chunk(paste_command_bytes, 'x');
            EXPECT_TRUE(run_on(harness_.executor(), write_ssh_input(watch->handle(), chunk)));
        }
        return watch;
    }

    void TearDown() override {
        // Before the harness goes: a session that did not end must be able to.
        stopped_.reset();
    }

    SessionHarness harness_;
    std::unique_ptr<SshdServer> server_;
    std::unique_ptr<StoppedProcesses> stopped_;
};

TEST_F(StalledServer, UnansweredKeepalivesEndTheSessionWhileThePasteWaits) {
    const auto interval = std::chrono::milliseconds(500);
    harness_.manager().keepalive_override = interval;
    auto watch = connect_and_stall();
    ASSERT_TRUE(watch);
    // Three unanswered intervals; the rest of the limit is a guard against a hang.
    ASSERT_TRUE(watch->wait_for([](const SessionWatch& w) { return w.ended(); },
                                3 * interval + std::chrono::seconds(10)))
        << "the session still waits for the server";
    const std::string message = user_message(SessionErrorKind::Ssh);
    EXPECT_EQ(watch->errors(), std::vector<std::string>{message});
    EXPECT_EQ(watch->final_reason(), message);
}

TEST_F(StalledServer, CloseEndsTheSessionWhileThePasteWaits) {
    // Keepalives would end the session only long after the close.
    harness_.manager().keepalive_override = std::chrono::seconds(600);
    auto watch = connect_and_stall();
    ASSERT_TRUE(watch);
    // Lets the session take the paste and start a write the server will never take in full.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(close_ssh_session(watch->handle()));
    ASSERT_TRUE(watch->wait_for([](const SessionWatch& w) { return w.ended(); }, 2s))
        << "the close did not end the session";
    EXPECT_EQ(watch->final_reason(), "cancelled");
    EXPECT_TRUE(watch->errors().empty());
}

TEST(SilentServer, CloseEndsTheSessionWhileTheShellIsBeingOpened) {
    talvik::testing::SshTestServerScript script;
    script.silent_after_authentication = true;
    script.password = "silent pw";
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch =
        harness.start(auth_profile(*server, model::AuthPassword{false}),
                      ScriptedResponder().answer(PromptKind::password, "silent pw").build());
    ASSERT_TRUE(watch);
    ASSERT_TRUE(server->wait_until([](const talvik::testing::SshTestServerRecord& record) {
        return record.authenticated > 0;
    }));
    // Lets the session take the login's success and ask for its channel, which never comes.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(close_ssh_session(watch->handle()));
    ASSERT_TRUE(watch->wait_for([](const SessionWatch& w) { return w.ended(); }, 2s))
        << "the close did not end the session";
    EXPECT_EQ(watch->final_reason(), "cancelled");
    for (const auto& state : watch->states()) {
        EXPECT_NE(state.state, SessionState::connected);
    }
}

}  // namespace
}  // namespace talvik::session::testing

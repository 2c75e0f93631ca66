// The session task from start to end against our libssh test server: the events in order, the
// registry, the handle's operations after the end, closing at each stage, and the server ending
// the shell.

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "session/session_error.hpp"
#include "session_harness.hpp"
#include "support/ssh_test_server.hpp"

namespace talvik::session::testing {
namespace {

using talvik::testing::ShellStep;
using talvik::testing::SshTestServer;
using talvik::testing::SshTestServerScript;

// Most tests here follow one path: start_server turns a script into a running server,
// password_profile and password_responder supply the login that fits it, and the harness starts a
// session whose watch collects states, prompts, output and errors. The session runs on its own
// while the test thread blocks on the watch's wait calls, so a test waits for a stage before it
// acts on it. Closing is only a request, so wait_until_ended comes before checks of the final
// reason. The user and password constants are shared by the server's script and the client's
// answers, which is what makes the logins succeed.
const std::string user = "alice";
const std::string password = "open sesame";

// Returns null when the server does not start. The failure is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value, so callers must assert the pointer before
// they use it.
std::unique_ptr<SshTestServer> start_server(SshTestServerScript script) {
    // Only an empty user is filled in, so a script that names its own user keeps it.
    if (script.user.empty()) {
        script.user = user;
    }
    auto server = SshTestServer::start(std::move(script));
    EXPECT_TRUE(server) << (server ? "" : server.error());
    return server ? std::move(*server) : nullptr;
}

// Input is echoed, which lets a test see its own bytes come back. A test that compares the whole
// output has to switch the echo off.
SshTestServerScript password_server() {
    SshTestServerScript script;
    script.password = password;
    script.echo_input = true;
    return script;
}

model::HostProfile password_profile(const SshTestServer& server) {
    return make_profile(server.host(), server.port(), user, model::AuthPassword{false});
}

// Scripts only the password. Host-key questions are accepted without an entry of their own, so the
// login gets past them.
Responder password_responder() {
    return ScriptedResponder().answer(PromptKind::password, password).build();
}

// A port on loopback where nothing listens.
std::uint16_t closed_port() {
    // Declared before the acceptor because the acceptor uses it and must be destroyed first.
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes when the function returns, so a
    // later connection to that port is refused at once and does not have to time out.
    asio::ip::tcp::acceptor acceptor(io,
                                     asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

// The descriptors this process has open.
std::size_t open_descriptor_count() {
    // The iterator holds /proc/self/fd open while it counts, so its own descriptor is included.
    // That adds the same amount to each call: compare two results with each other, and do not read
    // one as an exact number.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Leaves out the reasons, so that a test can compare the exact order of states, including repeats.
std::vector<SessionState> state_values(const SessionWatch& watch) {
    std::vector<SessionState> values;
    for (const auto& state : watch.states()) {
        values.push_back(state.state);
    }
    return values;
}

TEST(SessionLifecycle, ConnectsAuthenticatesRunsTheShellAndEndsCancelledWhenClosed) {
    auto server = start_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(password_profile(*server), password_responder());
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_for_state(SessionState::connected));

    // run_on drives the coroutine on the harness's executor and hands its result back to this
    // thread.
    auto written =
        run_on(harness.executor(), write_ssh_input(watch->handle(), {'p', 'i', 'n', 'g', '\n'}));
    ASSERT_TRUE(written);
    // The echo shows that the input reached the server's shell and that output comes back.
    ASSERT_TRUE(watch->wait_for_output("ping\n"));

    ASSERT_TRUE(close_ssh_session(watch->handle()));
    ASSERT_TRUE(watch->wait_until_ended());
    EXPECT_EQ(state_values(*watch),
              (std::vector<SessionState>{SessionState::connecting, SessionState::authenticating,
                                         SessionState::connected, SessionState::disconnected}));
    for (const auto& state : watch->states()) {
        // Only the final disconnected state may carry a reason.
        if (state.state != SessionState::disconnected) {
            EXPECT_FALSE(state.reason.has_value());
        }
    }
    EXPECT_EQ(watch->final_reason(), "cancelled");
    // A close by the user is not an error: the reason says "cancelled" and no error event is sent.
    // A failed connection reports its message in both places.
    EXPECT_TRUE(watch->errors().empty());

    // A host-key question, then the password: prompt-1 and prompt-2 of this session.
    const auto prompts = watch->prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].kind, PromptKind::host_key);
    EXPECT_EQ(prompts[0].prompt_id, "prompt-1");
    EXPECT_EQ(prompts[1].kind, PromptKind::password);
    EXPECT_EQ(prompts[1].prompt_id, "prompt-2");
    EXPECT_EQ(prompts[1].text, "输入 SSH 密码");
    EXPECT_EQ(prompts[1].host, server->host());
    EXPECT_EQ(prompts[1].port, server->port());

    // The terminal the server was asked for.
    const auto record = server->record();
    EXPECT_TRUE(record.pty_requested);
    EXPECT_EQ(record.terminal_type, "xterm-256color");
    // The default terminal is 120 columns by 40 rows, with both pixel sizes sent as 0.
    EXPECT_EQ(record.pty_columns, 120);
    EXPECT_EQ(record.pty_rows, 40);
    EXPECT_EQ(record.pty_pixel_width, 0);
    EXPECT_EQ(record.pty_pixel_height, 0);
    EXPECT_TRUE(record.shell_started);

    // Leaving the registry is a separate step from the end that the watch sees, so the test waits
    // for the count to reach zero and does not read it just once.
    EXPECT_TRUE(harness.wait_for_registered(0));
}

TEST(SessionLifecycle, HandleOperationsAfterTheEndFailWithCommandClosed) {
    auto server = start_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(password_profile(*server), password_responder());
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_for_state(SessionState::connected));
    ASSERT_TRUE(close_ssh_session(watch->handle()));
    ASSERT_TRUE(watch->wait_until_ended());

    // The watch still holds the handle, so a caller can go on using it after the end. It must get
    // an error back, not a hang or a silent success.
    auto closed = close_ssh_session(watch->handle());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind(), SessionErrorKind::CommandClosed);
    EXPECT_EQ(session_error_text(closed.error()), "session command channel closed");

    auto written = run_on(harness.executor(), write_ssh_input(watch->handle(), {'x'}));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), SessionErrorKind::CommandClosed);
    auto resized = run_on(harness.executor(), resize_ssh_terminal(watch->handle(), 80, 24));
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error().kind(), SessionErrorKind::CommandClosed);

    // Answers fail with a different kind from commands. Here prompt-1 was the host-key question
    // and prompt-2 the password, which was already answered during the login.
    auto answered =
        answer_ssh_prompt(watch->handle(), "prompt-2", PromptAnswer::secret(SecretString("late")));
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind(), SessionErrorKind::PromptCancelled);

    // The extra sender does not keep the queue open: adding an event now fails.
    SessionEvent notice{SessionEvent::Error{"after the end"}};
    EXPECT_FALSE(run_on(harness.executor(), send_session_event(watch->handle(), notice)));
}

TEST(SessionLifecycle, RefusedConnectionReportsTheSshErrorAndLeavesTheRegistry) {
    SessionHarness harness;
    // No server is needed, because the connection fails before any SSH is spoken. The
    // authenticating state is therefore missing from the expected list.
    const auto profile = make_profile("127.0.0.1", closed_port(), user, model::AuthPassword{});
    auto watch = harness.start(profile, password_responder());
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_until_ended());
    const std::string message = "SSH 连接失败，请检查网络、端口或服务端状态";
    EXPECT_EQ(state_values(*watch),
              (std::vector<SessionState>{SessionState::connecting, SessionState::disconnected}));
    EXPECT_EQ(watch->errors(), std::vector<std::string>{message});
    EXPECT_EQ(watch->final_reason(), message);
    EXPECT_TRUE(harness.wait_for_registered(0));
}

TEST(SessionLifecycle, SessionsAreNumberedInOrderAndAnInvalidProfileUsesNoNumber) {
    auto server = start_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    // start_only gives back the bare handle with no watch, so nothing reads this session's events
    // or answers its prompts.
    auto first = harness.start_only(password_profile(*server));
    ASSERT_TRUE(first);

    auto invalid = password_profile(*server);
    // An empty host is refused by the start call itself, so no session comes into being that would
    // have to be closed.
    invalid.host = "";
    auto refused = harness.start_only(invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), SessionErrorKind::AuthenticationFailed);
    EXPECT_EQ(session_error_text(refused.error()), "authentication failed");

    auto second = harness.start_only(password_profile(*server));
    ASSERT_TRUE(second);
    // rfind with position 0 matches only at the start of the string, so this checks the prefix.
    ASSERT_EQ(first->session_id.rfind("session-", 0), 0u);
    // "session-" is 8 characters long, so "session-12" gives 12 and the next session must be
    // "session-13". The first number is read, not assumed, because earlier tests in the same
    // process may have used some. A number spent on the refused profile would show up as a gap.
    const auto number = std::stoull(first->session_id.substr(8));
    EXPECT_EQ(second->session_id, "session-" + std::to_string(number + 1));
    EXPECT_EQ(first->tab_id, "tab-1");
    // Independent sessions: separate registries of prompts, separate queues.
    EXPECT_NE(first->prompts, second->prompts);
    // Two, not three: the refused profile left no entry behind.
    EXPECT_EQ(harness.registered(), 2u);

    // Nobody drains these two: closing them lets their tasks end all the same, because each
    // task's remaining events fit in its queue.
    ASSERT_TRUE(close_ssh_session(*first));
    ASSERT_TRUE(close_ssh_session(*second));
    EXPECT_TRUE(harness.wait_for_registered(0));
}

TEST(SessionLifecycle, FirstSessionOfTheProcessIsNumberOne) {
    SessionHarness harness;
    // A closed port is enough, because the id is given at the start and does not depend on the
    // connection succeeding. The session then ends by itself, without a close.
    const auto profile = make_profile("127.0.0.1", closed_port(), user, model::AuthPassword{});
    auto handle = harness.start_only(profile);
    ASSERT_TRUE(handle);
    // Only alone in its process (as ctest runs every test) is this the process's first session.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(handle->session_id, "session-1");
    }
    EXPECT_TRUE(harness.wait_for_registered(0));
}

TEST(SessionLifecycle, ServerEndingTheShellFlushesOutputThenEndsRemoteChannelClosed) {
    SshTestServerScript script = password_server();
    // Without the echo, the output can be compared as a whole with what the script sends.
    script.echo_input = false;
    // The output comes right before the end, so the session must deliver it first and not drop it
    // when the channel closes. The value 3 does not show in the reason: a shell ended with 0 gives
    // the same text.
    script.shell = {ShellStep::out("last words\r\n"), ShellStep::end(3)};
    auto server = start_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(password_profile(*server), password_responder());
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_until_ended());
    EXPECT_EQ(watch->output(), "last words\r\n");
    EXPECT_EQ(watch->final_reason(), "remote channel closed");
    EXPECT_TRUE(watch->errors().empty());
    EXPECT_TRUE(harness.wait_for_registered(0));
}

TEST(SessionLifecycle, ClosingWhileThePasswordPromptWaitsCancelsIt) {
    auto server = start_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    // Trusts the key but never answers the password.
    auto watch = harness.start(password_profile(*server), ScriptedResponder().build());
    ASSERT_TRUE(watch);
    // The list is copied once, so the check for empty and the look at the last prompt see the same
    // state. The host-key question comes first, hence the check of the kind.
    ASSERT_TRUE(watch->wait_for([](const SessionWatch& w) {
        const auto prompts = w.prompts();
        return !prompts.empty() && prompts.back().kind == PromptKind::password;
    }));
    const std::string prompt_id = watch->prompts().back().prompt_id;
    ASSERT_TRUE(close_ssh_session(watch->handle()));
    ASSERT_TRUE(watch->wait_until_ended());

    const auto reason = watch->final_reason();
    ASSERT_TRUE(reason.has_value());
    // Whichever the task saw first: the close, or the cancelled prompt.
    EXPECT_TRUE(*reason == "cancelled" || *reason == "已取消认证或等待输入超时") << *reason;
    // This is the correct password, so the refusal comes from the cancelled prompt and not from
    // the answer's content.
    auto late =
        answer_ssh_prompt(watch->handle(), prompt_id, PromptAnswer::secret(SecretString(password)));
    ASSERT_FALSE(late);
    EXPECT_EQ(session_error_text(late.error()), "prompt cancelled or timed out");
    EXPECT_EQ(server->record().authenticated, 0);
}

TEST(SessionLifecycle, ClosingWhileTheHostKeyQuestionWaitsCancelsIt) {
    auto server = start_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    // Returning no answer leaves the question open, so the session is still waiting when the close
    // arrives.
    auto watch = harness.start(password_profile(*server),
                               [](const SessionPrompt&) { return std::optional<PromptAnswer>(); });
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_for([](const SessionWatch& w) { return !w.prompts().empty(); }));
    const auto question = watch->prompts().front();
    EXPECT_EQ(question.kind, PromptKind::host_key);
    ASSERT_TRUE(close_ssh_session(watch->handle()));
    ASSERT_TRUE(watch->wait_until_ended());
    const auto reason = watch->final_reason();
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(*reason == "cancelled" || *reason == "已取消认证或等待输入超时") << *reason;
    // A late "yes" must not be taken as trust in the key once the session has ended.
    EXPECT_FALSE(answer_ssh_prompt(watch->handle(), question.prompt_id,
                                   PromptAnswer::host_key_decision(true)));
    EXPECT_EQ(state_values(*watch).front(), SessionState::connecting);
}

TEST(SessionLifecycle, CommandQueueWithoutSendersEndsClosedByUser) {
    auto server = start_server(password_server());
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = harness.start(password_profile(*server), password_responder());
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_for_state(SessionState::connected));
    // Only the manager's registry and the watcher hold command senders: take the session out of
    // the registry and drop the watcher's sender.
    run_on(harness.executor(), [](SharedSessionRegistry registry) -> asio::awaitable<bool> {
        auto guard = co_await registry->lock();
        (*guard)->clear();
        co_return true;
    }(harness.manager().sessions));
    // With the last sender gone the queue closes without a close command. That is why the reason
    // differs from the "cancelled" of close_ssh_session.
    watch->release_command_sender();
    ASSERT_TRUE(watch->wait_until_ended());
    EXPECT_EQ(watch->final_reason(), "closed by user");
}

}  // namespace
}  // namespace talvik::session::testing

namespace talvik::session::testing {
namespace {

TEST(SessionLifecycle, EndedSessionsLeaveNoDescriptorOpen) {
    SshTestServerScript ending = password_server();
    ending.shell = {ShellStep::out("bye\r\n"), ShellStep::end(0)};
    auto server = start_server(password_server());
    auto ending_server = start_server(ending);
    ASSERT_TRUE(server && ending_server);
    // Taken after both servers have started, so whatever they hold open is in both counts.
    const std::size_t before = open_descriptor_count();
    {
        // The inner scope destroys the harness and the three watches before the second count, so
        // their own descriptors are not mistaken for leaks.
        SessionHarness harness;
        // Closed by the user, ended by the server, and refused before any SSH at all.
        auto closed = harness.start(password_profile(*server), password_responder());
        auto ended = harness.start(password_profile(*ending_server), password_responder());
        auto refused =
            harness.start(make_profile("127.0.0.1", closed_port(), user, model::AuthPassword{}),
                          password_responder());
        ASSERT_TRUE(closed && ended && refused);
        ASSERT_TRUE(closed->wait_for_state(SessionState::connected));
        ASSERT_TRUE(close_ssh_session(closed->handle()));
        ASSERT_TRUE(closed->wait_until_ended());
        ASSERT_TRUE(ended->wait_until_ended());
        ASSERT_TRUE(refused->wait_until_ended());
        EXPECT_EQ(ended->final_reason(), "remote channel closed");
    }
    EXPECT_EQ(open_descriptor_count(), before);
    // The server saw each of its connections end.
    EXPECT_TRUE(server->wait_until([](const talvik::testing::SshTestServerRecord& record) {
        return record.connections_closed == record.connections;
    }));
}

}  // namespace
}  // namespace talvik::session::testing

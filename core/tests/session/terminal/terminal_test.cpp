// The running terminal against our libssh test server: output batching, standard error in
// order, window changes settling into one request, input, and keepalives.

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/connect_ssh.hpp"
#include "session/session_harness.hpp"
#include "session/terminal/terminal_pump.hpp"
#include "support/ssh_test_server.hpp"

namespace talvik::session::testing {
namespace {

using talvik::testing::ShellStep;
using talvik::testing::SshTestServer;
using talvik::testing::SshTestServerRecord;
using talvik::testing::SshTestServerScript;

const std::string user = "bob";
const std::string password = "terminal pw";

// Stamps the shared user and password onto the script, so the login that connect() makes is the
// one the server expects. A failed start is reported here without stopping the test and comes back
// as null, so each caller has to assert the pointer before using it.
std::unique_ptr<SshTestServer> start_server(SshTestServerScript script) {
    script.user = user;
    script.password = password;
    auto server = SshTestServer::start(std::move(script));
    EXPECT_TRUE(server) << (server ? "" : server.error());
    return server ? std::move(*server) : nullptr;
}

// The password prompt is answered from a script, and the call returns only once the connected
// state was seen or the wait gave up. It can't use ASSERT macros, because those need a function
// returning void; a failed wait is therefore recorded while the watch is still returned.
std::shared_ptr<SessionWatch> connect(SessionHarness& harness, const SshTestServer& server) {
    auto watch =
        harness.start(make_profile(server.host(), server.port(), user, model::AuthPassword{false}),
                      ScriptedResponder().answer(PromptKind::password, password).build());
    EXPECT_TRUE(watch && watch->wait_for_state(SessionState::connected));
    return watch;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Keeps the boundaries between output events, which the joined text from watch->output() no longer
// shows; the batching checks depend on those boundaries.
std::vector<std::string> output_events(const SessionWatch& watch) {
    std::vector<std::string> found;
    for (const auto& event : watch.events()) {
        if (const auto* output = std::get_if<SessionEvent::Output>(&event.value)) {
            found.emplace_back(output->bytes.begin(), output->bytes.end());
        }
    }
    return found;
}

TEST(Terminal, LineAfterAQuietSpellArrivesAsOneEventOfItsOwn) {
    SshTestServerScript script;
    // The 300 ms gap has to outlast the batching delay. If it didn't, both lines could share one
    // event and the exact comparison with events.back() would fail.
    script.shell = {ShellStep::out("first\r\n"), ShellStep::pause(300ms),
                    ShellStep::out("after the pause\r\n")};
    auto server = start_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = connect(harness, *server);
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_for_output("after the pause\r\n"));
    const auto events = output_events(*watch);
    ASSERT_FALSE(events.empty());
    // Nothing held it back and nothing else joined it.
    EXPECT_EQ(events.back(), "after the pause\r\n");
    EXPECT_EQ(watch->output(), "first\r\nafter the pause\r\n");
}

TEST(Terminal, OneMebibyteArrivesInEventsOfAtLeast16KiB) {
    std::string big;
    big.reserve(1 << 20);
    // The numbered lines make a lost, repeated or swapped block show up in the comparison. The
    // loop overshoots by up to one line, and the resize after it cuts the text to exactly 1048576
    // bytes.
    for (std::size_t i = 0; big.size() < (1u << 20); ++i) {
        big += "line " + std::to_string(i) + " of a long stream of text\r\n";
    }
    big.resize(1 << 20);
    SshTestServerScript script;
    script.shell = {ShellStep::out(big), ShellStep::end(0)};
    auto server = start_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = connect(harness, *server);
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_until_ended());
    EXPECT_EQ(watch->final_reason(), "remote channel closed");
    // The size is compared first so that a short stream fails with two numbers. The content check
    // uses EXPECT_TRUE with == because EXPECT_EQ would print both megabyte strings on a mismatch.
    ASSERT_EQ(watch->output().size(), big.size());
    EXPECT_TRUE(watch->output() == big);
    const auto sizes = watch->output_sizes();
    // With fewer than two events the loop below would have nothing to check. Writing its bound as
    // i + 1 < size also avoids the unsigned wrap that size - 1 would give for an empty list.
    ASSERT_GE(sizes.size(), 2u);
    // Every event but the last was flushed by size; the last by the timer or the channel's end.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
        EXPECT_GE(sizes[i], 16384u) << "event " << i << " of " << sizes.size();
    }
}

// Takes the session's events into the watch until the session is connected, then no more.
asio::awaitable<bool> take_until_connected(std::shared_ptr<SessionWatch> watch) {
    // The guard is held until the coroutine returns and is then given up, which lets
    // queued_events() and take_the_rest() lock the same receiver afterwards.
    auto guard = co_await watch->handle().events->lock();
    if (!guard) {
        co_return false;
    }
    for (;;) {
        auto event = co_await (**guard).receive();
        if (!event) {
            co_return false;
        }
        const auto* state = std::get_if<SessionEvent::State>(&event->value);
        // Must be worked out before the event is moved into the watch, because state points into
        // that event.
        const bool connected = state && state->state == SessionState::connected;
        watch->record(std::move(*event));
        if (connected) {
            co_return true;
        }
    }
}

// Runs detached, so it takes the shared pointer by value: the coroutine's own copy keeps the watch
// alive until the last event is stored. mark_ended() is reached even if the lock fails, so a test
// blocked in wait_until_ended() is released.
asio::awaitable<bool> take_the_rest(std::shared_ptr<SessionWatch> watch) {
    auto guard = co_await watch->handle().events->lock();
    if (guard) {
        while (auto event = co_await (**guard).receive()) {
            watch->record(std::move(*event));
        }
    }
    watch->mark_ended();
    co_return true;
}

// Only looks at the queue length and receives nothing, so the events stay in place for
// take_the_rest().
asio::awaitable<std::size_t> queued_events(std::shared_ptr<SessionWatch> watch) {
    auto guard = co_await watch->handle().events->lock();
    co_return guard ? (**guard).size() : 0;
}

TEST(Terminal, AConsumerThatFallsBehindFindsOnlyAFewBlocksQueuedAndLosesNothing) {
    std::string big;
    for (std::size_t i = 0; big.size() < (1u << 20); ++i) {
        big += "line " + std::to_string(i) + " of output nobody reads for a while\r\n";
    }
    SshTestServerScript script;
    script.shell = {ShellStep::out(big), ShellStep::end(0)};
    auto server = start_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    // The session is started without a watch from the harness, since this test receives the events
    // itself: first up to the connected state, then none during the sleep, then all the rest.
    auto handle = harness.start_only(
        make_profile(server->host(), server->port(), user, model::AuthPassword{false}));
    ASSERT_TRUE(handle);
    auto watch = std::make_shared<SessionWatch>(
        std::move(*handle), ScriptedResponder().answer(PromptKind::password, password).build());
    ASSERT_TRUE(run_on(harness.executor(), take_until_connected(watch)));
    // The server sends the whole megabyte meanwhile; a queue the session kept filling would
    // hold all of it (64 blocks of 16 KiB), each block ahead of the next keystroke's echo.
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(run_on(harness.executor(), queued_events(watch)), output_events_ahead);
    // The queue length has to be read before this line, because from here on the queue drains.
    // Spawning the reader detached leaves the test thread free to wait for the end.
    asio::co_spawn(harness.executor(), take_the_rest(watch), asio::detached);
    ASSERT_TRUE(watch->wait_until_ended());
    EXPECT_TRUE(watch->output() == big);
    EXPECT_EQ(watch->final_reason(), "remote channel closed");
}

TEST(Terminal, StandardErrorKeepsItsPlaceAmongStandardOutput) {
    SshTestServerScript script;
    // No pauses separate the steps, so pieces of both streams may be batched together; the joined
    // text is right only if they were merged in arrival order. The exit status of 1 gives the same
    // final reason as the status 0 used above.
    script.shell = {ShellStep::out("out-1 "), ShellStep::err("err-1 "), ShellStep::out("out-2 "),
                    ShellStep::err("err-2 "), ShellStep::out("out-3"),  ShellStep::end(1)};
    auto server = start_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = connect(harness, *server);
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_until_ended());
    EXPECT_EQ(watch->output(), "out-1 err-1 out-2 err-2 out-3");
    EXPECT_EQ(watch->final_reason(), "remote channel closed");
}

TEST(Terminal, TenQuickResizesGiveOneWindowChangeWithTheLastSize) {
    SshTestServerScript script;
    script.echo_input = true;
    auto server = start_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = connect(harness, *server);
    ASSERT_TRUE(watch);
    // The sizes run from 80x20 (i = 0) to 89x29 (i = 9), which is where the 89 and 29 expected
    // below come from.
    for (std::uint32_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(
            run_on(harness.executor(), resize_ssh_terminal(watch->handle(), 80 + i, 20 + i)));
    }
    ASSERT_TRUE(server->wait_until(
        [](const SshTestServerRecord& record) { return record.window_changes >= 1; }));
    // Input queued after the sizes is echoed once the loop has handled it; by then no further
    // size can be pending.
    ASSERT_TRUE(run_on(harness.executor(), write_ssh_input(watch->handle(), bytes_of("mark"))));
    // The count is read only after the echo has returned. Read straight after the first window
    // change, it could be 1 while a second request was still on its way.
    ASSERT_TRUE(watch->wait_for_output("mark"));
    const auto record = server->record();
    EXPECT_EQ(record.window_changes, 1);
    EXPECT_EQ(record.last_window_columns, 89);
    EXPECT_EQ(record.last_window_rows, 29);
    // The pseudo-terminal itself started at the fixed size.
    EXPECT_EQ(record.pty_columns, 120);
    EXPECT_EQ(record.pty_rows, 40);
}

TEST(Terminal, InputReachesTheServerUnchangedAndEmptyInputWritesNothing) {
    SshTestServerScript script;
    auto server = start_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    auto watch = connect(harness, *server);
    ASSERT_TRUE(watch);
    // Holds each byte value from 0 to 255 once, including NUL, CR and the control characters, so
    // any translation or cut at a zero byte changes what the server records.
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) {
        all_bytes.push_back(static_cast<char>(i));
    }
    ASSERT_TRUE(run_on(harness.executor(), write_ssh_input(watch->handle(), {})));
    ASSERT_TRUE(run_on(harness.executor(), write_ssh_input(watch->handle(), bytes_of(all_bytes))));
    // A large paste goes out whole, across the server's window.
    const std::string paste(3 << 20, 'p');
    ASSERT_TRUE(run_on(harness.executor(), write_ssh_input(watch->handle(), bytes_of(paste))));
    // Waits for at least 256 + 3145728 bytes rather than an exact count, so surplus bytes don't
    // make it hang; the equality check after it is what rejects extra, missing or reordered input.
    ASSERT_TRUE(server->wait_until([&](const SshTestServerRecord& record) {
        return record.received.size() >= all_bytes.size() + paste.size();
    }));
    EXPECT_TRUE(server->record().received == all_bytes + paste);
    EXPECT_TRUE(watch->wait_for_state(SessionState::connected));
    EXPECT_FALSE(watch->ended());
}

TEST(Terminal, UnansweredKeepalivesEndTheSessionWithTheSshError) {
    SshTestServerScript script;
    script.answer_keepalives = false;
    auto server = start_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    // Shortens the interval to 100 ms so that the unanswered keepalives run out quickly instead of
    // at the pace set by the host's profile.
    harness.manager().keepalive_override = std::chrono::milliseconds(100);
    auto watch = connect(harness, *server);
    ASSERT_TRUE(watch);
    ASSERT_TRUE(watch->wait_until_ended());
    const std::string message = "SSH 连接失败，请检查网络、端口或服务端状态";
    // The failure has to appear exactly once as an error event and again, with the same text, as
    // the reason the session ended.
    EXPECT_EQ(watch->errors(), std::vector<std::string>{message});
    EXPECT_EQ(watch->final_reason(), message);
    EXPECT_GE(server->record().keepalives, 1);
}

TEST(Terminal, AnsweredKeepalivesKeepAnIdleSessionRunning) {
    SshTestServerScript script;
    auto server = start_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    // Eight keepalives at 50 ms are more than the three that client_config_for() sets as the
    // maximum, so a session still running after them shows that answered ones don't add up towards
    // that limit.
    harness.manager().keepalive_override = std::chrono::milliseconds(50);
    auto watch = connect(harness, *server);
    ASSERT_TRUE(watch);
    // Many intervals pass with nothing but keepalives and their answers on the wire.
    ASSERT_TRUE(server->wait_until(
        [](const SshTestServerRecord& record) { return record.keepalives >= 8; }));
    EXPECT_FALSE(watch->ended());
    EXPECT_TRUE(watch->errors().empty());
}

TEST(Terminal, KeepaliveIntervalComesFromTheHostUnlessOverridden) {
    // Needs no server, as only the configuration is computed: without an override the profile's 30
    // seconds apply, while an override of 250 ms replaces them.
    auto profile = make_profile("h", 22, user, model::AuthAuto{});
    profile.keepalive_secs = 30;
    EXPECT_EQ(client_config_for(profile, std::nullopt).keepalive_interval, 30s);
    EXPECT_EQ(client_config_for(profile, std::chrono::milliseconds(250)).keepalive_interval, 250ms);
    EXPECT_EQ(client_config_for(profile, std::nullopt).keepalive_max, 3u);
}

}  // namespace
}  // namespace talvik::session::testing

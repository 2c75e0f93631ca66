// The SSH commands and forwarder against sessions made by hand: the test plays the session
// task through the other ends of the queues, the prompts and the close signal.

#include "ssh_commands.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>

#include "session/prompts/prompt_registry.hpp"
#include "shell_test_support.hpp"

namespace talvik::shell::testing {
namespace {

void register_session(Fixture& fx, const std::shared_ptr<AppState>& state,
                      const FakeSshSession& fake) {
    run_on(fx.pool, [](std::shared_ptr<AppState> s, ShellSshSession entry) -> asio::awaitable<int> {
        auto guard = co_await s->ssh_sessions->lock();
        (**guard).insert_or_assign(entry.handle.session_id, entry);
        co_return 0;
    }(state, fake.entry));
}

bool registered(Fixture& fx, const std::shared_ptr<AppState>& state, const std::string& id) {
    return run_on(fx.pool,
                  [](std::shared_ptr<AppState> s, std::string key) -> asio::awaitable<bool> {
                      co_return (co_await lookup_ssh_session(*s, key)).has_value();
                  }(state, id));
}

// Asks a secret question as the session task would and returns its prompt id once the prompt
// event is queued.
std::string ask_secret(Fixture& fx, FakeSshSession& fake, session::PromptKind kind) {
    asio::co_spawn(
        fx.pool.executor(),
        [](session::SharedPromptRegistry prompts, runtime::Sender<session::SessionEvent> events,
           session::PromptKind k) -> asio::awaitable<void> {
            (void)co_await session::await_ssh_prompt(*prompts, events, k, "密码", "h", 22);
        }(fake.entry.handle.prompts, *fake.events, kind),
        asio::detached);
    auto event = run_on(
        fx.pool, [](session::SharedEventReceiver events) -> asio::awaitable<session::SessionEvent> {
            auto guard = co_await events->lock();
            co_return std::move(*co_await (**guard).receive());
        }(fake.entry.handle.events));
    return std::get<session::PromptEvent>(event.value).prompt.prompt_id;
}

std::optional<session::SessionEvent> next_event(Fixture& fx, FakeSshSession& fake) {
    return run_on(fx.pool,
                  [](session::SharedEventReceiver events)
                      -> asio::awaitable<std::optional<session::SessionEvent>> {
                      auto guard = co_await events->lock();
                      auto got = (**guard).try_receive();
                      if (!got) co_return std::nullopt;
                      co_return std::move(*got);
                  }(fake.entry.handle.events));
}

TEST(SshCommands, LookupIsExactByIdentifier) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_ssh_session("session-7", "host-a");
    register_session(fx, state, fake);
    EXPECT_TRUE(registered(fx, state, "session-7"));
    EXPECT_FALSE(registered(fx, state, "Session-7"));
    EXPECT_FALSE(registered(fx, state, "session-7 "));
}

TEST(SshCommands, WriteAndResizeReachTheQueueInOrder) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_ssh_session("session-1", "h");
    register_session(fx, state, fake);
    EXPECT_EQ(*fx.call(state, "session_write", R"({"sessionId":"session-1","data":[]})"), "null");
    EXPECT_EQ(*fx.call(state, "session_write", R"({"sessionId":"session-1","data":[27,91,255]})"),
              "null");
    EXPECT_EQ(*fx.call(state, "session_resize",
                       R"({"sessionId":"session-1","cols":0,"rows":4294967295})"),
              "null");
    auto first = fake.commands->try_receive();
    auto second = fake.commands->try_receive();
    auto third = fake.commands->try_receive();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(std::get<session::InputCommand>(first->value).bytes, std::vector<std::uint8_t>{});
    EXPECT_EQ(std::get<session::InputCommand>(second->value).bytes,
              (std::vector<std::uint8_t>{27, 91, 255}));
    EXPECT_EQ(std::get<session::ResizeCommand>(third->value),
              (session::ResizeCommand{0, 4294967295u}));
}

// Keys typed in a burst are separate calls that do not wait for one another; more of them than
// the session's queue holds, on a pool of several workers, must still arrive in typing order.
TEST(SshCommands, ABurstOfWritesReachesTheSessionInTypingOrder) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_ssh_session("session-1", "h");
    register_session(fx, state, fake);
    runtime::WorkerPool pool{4};
    constexpr int burst = 400;
    std::atomic<int> answered = 0;
    for (int i = 0; i < burst; ++i) {
        const std::string body = R"({"sessionId":"session-1","data":[)" + std::to_string(i % 256) +
                                 "," + std::to_string(i / 256) + "]}";
        spawn_command(fx.make_call(state, "session_write", body), pool.executor(),
                      [&answered](CommandOutcome outcome) {
                          EXPECT_TRUE(outcome.has_value());
                          ++answered;
                      });
    }
    std::vector<int> arrived;
    ASSERT_TRUE(eventually([&] {
        while (auto command = fake.commands->try_receive()) {
            const auto& bytes = std::get<session::InputCommand>(command->value).bytes;
            arrived.push_back(bytes.at(0) + 256 * bytes.at(1));
        }
        return arrived.size() == burst && answered == burst;
    }));
    for (int i = 0; i < burst; ++i) {
        ASSERT_EQ(arrived[i], i) << "write " << i << " overtaken";
    }
}

TEST(SshCommands, EndedSessionReportsTheClosedChannel) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_ssh_session("session-1", "h");
    register_session(fx, state, fake);
    // The task has gone: its ends of the queues and the signal are released.
    fake.commands.reset();
    fake.close.reset();
    auto written = fx.call(state, "session_write", R"({"sessionId":"session-1","data":[1]})");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "session command channel closed");
    auto disconnected = fx.call(state, "session_disconnect", R"({"sessionId":"session-1"})");
    ASSERT_FALSE(disconnected);
    EXPECT_EQ(disconnected.error(), "session command channel closed");
    EXPECT_EQ(*fx.call(state, "session_disconnect", R"({"sessionId":"session-1"})"), "null");
    EXPECT_FALSE(registered(fx, state, "session-1"));
}

TEST(SshCommands, DisconnectCancelsPromptsAndRaisesTheSignal) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_ssh_session("session-1", "h");
    register_session(fx, state, fake);
    const std::string prompt = ask_secret(fx, fake, session::PromptKind::password);
    EXPECT_EQ(*fx.call(state, "session_disconnect", R"({"sessionId":"session-1"})"), "null");
    EXPECT_TRUE(fake.close->is_raised());
    EXPECT_EQ(fake.entry.handle.prompts->pending_count(), 0u);
    EXPECT_FALSE(registered(fx, state, "session-1"));
    EXPECT_EQ(*fx.call(state, "session_disconnect", R"({"sessionId":"session-1"})"), "null");
}

TEST(SshCommands, AnswersArePassedOnceAndRememberedUnderTheRightAccount) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_ssh_session("session-1", "host-a");
    register_session(fx, state, fake);

    const std::string phrase = ask_secret(fx, fake, session::PromptKind::passphrase);
    const std::string body =
        R"({"sessionId":"session-1","promptId":")" + phrase + R"(","secret":"s3","remember":true})";
    EXPECT_EQ(*fx.call(state, "session_respond_auth", body), "null");
    auto again = fx.call(state, "session_respond_auth", body);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "prompt cancelled or timed out");
    auto saved = fx.credentials->load("host:host-a:passphrase");
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->view(), "s3");

    // The kind the page gives wins over the recorded one.
    const std::string second = ask_secret(fx, fake, session::PromptKind::passphrase);
    EXPECT_EQ(*fx.call(state, "session_respond_auth",
                       R"({"sessionId":"session-1","promptId":")" + second +
                           R"(","secret":"pw","remember":true,"kind":"password"})"),
              "null");
    auto password = fx.credentials->load("host:host-a:password");
    ASSERT_TRUE(password && *password);
    EXPECT_EQ((*password)->view(), "pw");

    // A host-key decision goes to whatever prompt waits under the id.
    const std::string third = ask_secret(fx, fake, session::PromptKind::password);
    EXPECT_EQ(*fx.call(state, "session_respond_host_key",
                       R"({"sessionId":"session-1","promptId":")" + third + R"(","accept":true})"),
              "null");
    auto unknown = fx.call(state, "session_respond_host_key",
                           R"({"sessionId":"session-1","promptId":"prompt-99","accept":true})");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "prompt cancelled or timed out");
}

// The answer is already in use when the store fails: the command succeeds and the page hears
// that the secret was not kept.
TEST(SshCommands, StoreFailureAfterDeliveryIsANoticeNotAnError) {
    Fixture fx(std::make_shared<NoKeyring>());
    auto state = fx.make_state();
    auto fake = make_fake_ssh_session("session-1", "host-a");
    register_session(fx, state, fake);
    const std::string prompt = ask_secret(fx, fake, session::PromptKind::password);
    auto answered = fx.call(state, "session_respond_auth",
                            R"({"sessionId":"session-1","promptId":")" + prompt +
                                R"(","secret":"pw","remember":true,"kind":null})");
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, "null");
    auto notice = next_event(fx, fake);
    ASSERT_TRUE(notice);
    EXPECT_EQ(std::get<session::ErrorEvent>(notice->value).message, keyring_unavailable_notice);
}

struct ForwardRun {
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<RecordingChannel::Log> channel = std::make_shared<RecordingChannel::Log>();
    std::future<void> done;
};

ForwardRun start_forwarder(Fixture& fx, const std::shared_ptr<AppState>& state,
                           const FakeSshSession& fake, std::size_t fail_from = SIZE_MAX) {
    ForwardRun run;
    run.done = asio::co_spawn(
        fx.pool.executor(),
        forward_ssh_events(run.events, fake.entry, "tab-9", fake.entry.handle.session_id,
                           std::make_unique<RecordingChannel>(run.channel, fail_from),
                           state->ssh_sessions),
        asio::use_future);
    return run;
}

asio::awaitable<void> queue_events(runtime::Sender<session::SessionEvent> sender,
                                   std::vector<session::SessionEvent> events) {
    for (auto& event : events) {
        (void)co_await sender.send(std::move(event));
    }
}

TEST(SshForwarder, EventsAndOutputArriveInQueueOrder) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_ssh_session("session-3", "h");
    register_session(fx, state, fake);
    auto run = start_forwarder(fx, state, fake);
    session::SessionPrompt changed = session::changed_host_key_notice(
        "h", 22, {"ssh-ed25519", 4, "ssh-rsa", "SHA256:old", "SHA256:new"});
    session::SessionPrompt first_seen =
        session::first_seen_host_key_prompt("h", 22, "ssh-ed25519", "SHA256:new");
    run_on(
        fx.pool,
        queue_events(
            *fake.events,
            {
                {session::StateEvent{session::SessionState::connecting, std::nullopt}},
                {session::OutputEvent{{27, 91, 72}}},
                {session::OutputEvent{{}}},
                {session::PromptEvent{first_seen}},
                {session::PromptEvent{changed}},
                {session::PromptEvent{
                    session::secret_prompt(session::PromptKind::password, "密码", "h", 22)}},
                {session::ErrorEvent{"失败"}},
                {session::StateEvent{session::SessionState::disconnected, "remote channel closed"}},
            }));
    fake.events.reset();  // the task ends
    run.done.get();

    EXPECT_EQ(run.channel->messages, (std::vector<std::vector<std::uint8_t>>{{27, 91, 72}, {}}));
    EXPECT_TRUE(run.channel->dropped);
    auto log = run.events->log();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].name, "session:state");
    EXPECT_EQ(log[0].payload.dump(),
              R"({"reason":null,"session_id":"session-3","state":"connecting","tab_id":"tab-9"})");
    EXPECT_EQ(log[1].name, "session:host-key-prompt");
    EXPECT_EQ(log[2].name, "session:host-key-changed");
    EXPECT_EQ(log[3].name, "session:auth-prompt");
    EXPECT_EQ(log[3].payload["prompt"].size(), 12u);
    EXPECT_EQ(log[4].payload.dump(),
              R"({"message":"失败","session_id":"session-3","tab_id":"tab-9"})");
    EXPECT_EQ(log[5].payload["reason"], "remote channel closed");
    // The ended session leaves the shell's registry.
    EXPECT_FALSE(registered(fx, state, "session-3"));
}

// Once the page stops taking output the session is closed, nothing more is emitted, and the
// queue keeps being drained so that a session with far more than a queue's worth of events
// still gets to its end.
TEST(SshForwarder, FailedDeliveryClosesTheSessionAndKeepsDraining) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_ssh_session("session-4", "h");
    register_session(fx, state, fake);
    auto run = start_forwarder(fx, state, fake, 1);
    std::vector<session::SessionEvent> events;
    for (int i = 0; i < 3 * static_cast<int>(session::event_queue_capacity); ++i) {
        events.push_back({session::OutputEvent{{static_cast<std::uint8_t>(i)}}});
        events.push_back({session::ErrorEvent{"x"}});
    }
    run_on(fx.pool, queue_events(*fake.events, std::move(events)));
    EXPECT_TRUE(fake.close->is_raised());
    fake.events.reset();
    run.done.get();
    EXPECT_EQ(run.channel->messages.size(), 1u);
    EXPECT_EQ(run.channel->refused, 1u);
    auto log = run.events->log();
    EXPECT_EQ(log.size(), 1u);  // the error before the refused output
    EXPECT_FALSE(registered(fx, state, "session-4"));
}

}  // namespace
}  // namespace talvik::shell::testing

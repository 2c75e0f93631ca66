// The RDP commands and forwarder against sessions made by hand: the test plays the session task
// through the other ends of the queues and the shutdown flag.

#include "rdp_commands.hpp"

#include <gtest/gtest.h>

#include "shell_test_support.hpp"

namespace talvik::shell::testing {
namespace {

struct FakeRdpSession {
    rdp::RdpSessionHandle handle;
    std::optional<runtime::Sender<rdp::RdpEvent>> events;
    std::optional<rdp::RdpCommandReceiver> commands;
    std::optional<runtime::CloseReceiver> shutdown;
};

// The queues have the same capacities as real sessions, so a full queue behaves alike. The local
// ends vanish on return, which leaves `events` in the struct as the only sender; this is what lets
// its reset end the event stream.
FakeRdpSession make_fake_rdp_session(std::string id) {
    auto [event_sender, event_receiver] =
        runtime::make_bounded_queue<rdp::RdpEvent>(rdp::rdp_event_queue_capacity);
    auto [command_sender, command_receiver] =
        runtime::make_bounded_queue<rdp::RdpCommand>(rdp::rdp_command_queue_capacity);
    auto [shutdown_sender, shutdown_receiver] = runtime::make_close_signal();
    return FakeRdpSession{
        .handle = {.session_id = std::move(id),
                   .commands = command_sender,
                   .events =
                       std::make_shared<runtime::Mutex<rdp::RdpEventReceiver>>(event_receiver),
                   .shutdown = shutdown_sender},
        .events = event_sender,
        .commands = command_receiver,
        .shutdown = shutdown_receiver,
    };
}

// Enters the session in both maps, as rdp_connect leaves it.
void register_session(Fixture& fx, const std::shared_ptr<AppState>& state,
                      const FakeRdpSession& fake) {
    // State and handle are parameters taken by value, not captures: parameters are stored in the
    // coroutine's own frame, while captures would live only as long as the lambda object.
    run_on(fx.pool,
           [](std::shared_ptr<AppState> s, rdp::RdpSessionHandle h) -> asio::awaitable<int> {
               {
                   // The inner block releases this lock before the second one is taken, so the two
                   // are not held together and need no fixed order.
                   auto guard = co_await s->rdp_sessions->lock();
                   (**guard).insert_or_assign(h.session_id, h);
               }
               auto guard = co_await s->rdp_manager.sessions->lock();
               (**guard).insert_or_assign(h.session_id, h);
               co_return 0;
           }(state, fake.handle));
}

// Returns the presence in rdp_sessions first and in rdp_manager.sessions second. The maps are read
// one after the other, so the pair is reliable only when nothing else is changing them, for
// example after the forwarder has ended.
std::pair<bool, bool> registered(Fixture& fx, const std::shared_ptr<AppState>& state,
                                 const std::string& id) {
    return run_on(
        fx.pool,
        [](std::shared_ptr<AppState> s, std::string key) -> asio::awaitable<std::pair<bool, bool>> {
            bool in_registry = false;
            {
                auto guard = co_await s->rdp_sessions->lock();
                in_registry = (**guard).contains(key);
            }
            auto guard = co_await s->rdp_manager.sessions->lock();
            co_return std::pair{in_registry, (**guard).contains(key)};
        }(state, id));
}

// Sends in order and waits whenever the queue is full, so it finishes only if somebody reads or
// everything fits. The sender is a copy that goes away with the coroutine, so it does not keep the
// stream open afterwards.
asio::awaitable<void> queue_events(runtime::Sender<rdp::RdpEvent> sender,
                                   std::vector<rdp::RdpEvent> events) {
    for (auto& event : events) {
        (void)co_await sender.send(std::move(event));
    }
}

TEST(RdpCommands, FeedingCommandsQueueTheirCommandUnchanged) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_rdp_session("rdp-h-1");
    register_session(fx, state, fake);
    // 2 MiB of text, to show that a long clipboard arrives whole.
    const std::string clip(2u << 20, 'c');
    const std::pair<const char*, std::string> calls[] = {
        {"rdp_input",
         R"({"sessionId":"rdp-h-1","event":{"kind":"key","code":"KeyA","pressed":true}})"},
        {"rdp_resize", R"({"sessionId":"rdp-h-1","width":0,"height":65535})"},
        {"rdp_clipboard_write", R"({"sessionId":"rdp-h-1","text":")" + clip + R"("})"},
        {"rdp_send_cad", R"({"sessionId":"rdp-h-1"})"},
        {"rdp_respond_cert", R"({"sessionId":"rdp-h-1","accept":true})"},
        {"rdp_respond_auth", R"({"sessionId":"rdp-h-1","secret":"pw","remember":true})"},
    };
    // Nothing is taken out until the loop is over, so the queue must have room for all six
    // commands.
    for (const auto& [command, body] : calls) {
        auto outcome = fx.call(state, command, body);
        ASSERT_TRUE(outcome) << command << ": " << outcome.error();
        EXPECT_EQ(*outcome, "null");
    }
    std::vector<std::size_t> kinds;
    // try_receive does not wait, which is enough here: each call has returned, so its command is
    // already queued, and an empty queue ends the loop.
    while (auto command = fake.commands->try_receive()) {
        // The index is the position of the type in the variant. The calls above are listed in that
        // same order, so 0 to 5 confirms both the kind of each command and the order of arrival.
        kinds.push_back(command->value.index());
        if (auto* resize = std::get_if<rdp::RdpResizeCommand>(&command->value)) {
            // The extreme sizes are queued as given; the command does not adjust them.
            EXPECT_EQ(resize->width, 0);
            EXPECT_EQ(resize->height, 65535);
        }
        if (auto* text = std::get_if<rdp::RdpClipboardWriteCommand>(&command->value)) {
            EXPECT_EQ(text->text.size(), clip.size());
        }
        if (auto* auth = std::get_if<rdp::RdpRespondAuthCommand>(&command->value)) {
            EXPECT_EQ(auth->secret.view(), "pw");
            EXPECT_TRUE(auth->remember);
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(RdpCommands, EndedSessionReportsTheClosedChannel) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_rdp_session("rdp-h-2");
    register_session(fx, state, fake);
    // Drops the session's ends but leaves its entries in both maps. The lookup therefore succeeds
    // and the send fails, which gives a text other than the one for an unknown session.
    fake.commands.reset();
    fake.shutdown.reset();
    auto sent = fx.call(state, "rdp_send_cad", R"({"sessionId":"rdp-h-2"})");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "RDP 会话命令通道已关闭");
    auto closed = fx.call(state, "rdp_disconnect", R"({"sessionId":"rdp-h-2"})");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "RDP 会话命令通道已关闭");
    // The failed disconnect has still removed the entry, so the second one finds nothing and
    // succeeds as for any unknown id.
    EXPECT_EQ(*fx.call(state, "rdp_disconnect", R"({"sessionId":"rdp-h-2"})"), "null");
}

TEST(RdpCommands, DisconnectRaisesTheFlagQueuesDisconnectAndLeavesBothMaps) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_rdp_session("rdp-h-3");
    register_session(fx, state, fake);
    EXPECT_EQ(*fx.call(state, "rdp_disconnect", R"({"sessionId":"rdp-h-3"})"), "null");
    EXPECT_TRUE(fake.shutdown->is_raised());
    // The first command in the queue must be the disconnect, with nothing queued ahead of it.
    auto command = fake.commands->try_receive();
    ASSERT_TRUE(command);
    EXPECT_TRUE(std::holds_alternative<rdp::RdpDisconnectCommand>(command->value));
    // No forwarder runs in this test, so the command itself must have cleared both maps.
    EXPECT_EQ(registered(fx, state, "rdp-h-3"), (std::pair{false, false}));
}

// The forwarder owns its channel and destroys it, so the log is shared to outlive it. Read both
// logs after `done` is ready, when nothing writes to them any more.
struct ForwardRun {
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<RecordingChannel::Log> channel = std::make_shared<RecordingChannel::Log>();
    std::future<void> done;
};

// fail_from is handed to the recording channel: 0 makes delivery fail from the first frame, while
// the default SIZE_MAX is out of reach for any test.
ForwardRun start_forwarder(Fixture& fx, const std::shared_ptr<AppState>& state,
                           const FakeRdpSession& fake, std::size_t fail_from = SIZE_MAX) {
    ForwardRun run;
    // Returns at once. The forwarder then runs on the pool while the test feeds it.
    run.done = asio::co_spawn(
        fx.pool.executor(),
        forward_rdp_events(
            run.events, fake.handle, "tab-r", fake.handle.session_id, state->rdp_manager,
            std::make_unique<RecordingChannel>(run.channel, fail_from), state->rdp_sessions),
        asio::use_future);
    return run;
}

TEST(RdpForwarder, EventsBecomeSortedPayloadsAndTheSessionIsCleanedUp) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_rdp_session("rdp-h-4");
    register_session(fx, state, fake);
    auto run = start_forwarder(fx, state, fake);
    run_on(fx.pool,
           queue_events(*fake.events,
                        {
                            {rdp::RdpStateEvent{session::SessionState::connecting, std::nullopt}},
                            {rdp::RdpCertificateEvent{"AA:BB", std::nullopt}},
                            {rdp::RdpCertificateEvent{"CC", "AA:BB"}},
                            {rdp::RdpAuthEvent{true}},
                            {rdp::RdpFrameEvent{{1, 2, 255}}},
                            {rdp::RdpClipboardEvent{"远端文本"}},
                            {rdp::RdpErrorEvent{"RDP 连接超时"}},
                            {rdp::RdpStateEvent{session::SessionState::disconnected, "bye"}},
                        }));
    // Removes the last sender. The forwarder still handles what is queued and then ends; without
    // this line the wait below would not return.
    fake.events.reset();
    run.done.get();

    // The frame goes to the channel and leaves no trace in the event log. Of the eight events
    // sent, the other seven make eight log entries, because the clipboard text makes two.
    EXPECT_EQ(run.channel->messages, (std::vector<std::vector<std::uint8_t>>{{1, 2, 255}}));
    auto log = run.events->log();
    std::vector<std::string> dumped;
    for (const auto& entry : log) {
        dumped.push_back(entry.name + " " + entry.payload.dump());
    }
    EXPECT_EQ(
        dumped,
        (std::vector<std::string>{
            R"(rdp:state {"reason":null,"session_id":"rdp-h-4","state":"connecting","tab_id":"tab-r"})",
            R"(rdp:certificate {"changed_from":null,"fingerprint_sha256":"AA:BB","session_id":"rdp-h-4","tab_id":"tab-r"})",
            R"(rdp:certificate {"changed_from":"AA:BB","fingerprint_sha256":"CC","session_id":"rdp-h-4","tab_id":"tab-r"})",
            R"(rdp:auth {"save_to_keyring":true,"session_id":"rdp-h-4","tab_id":"tab-r"})",
            // The text is on the clipboard before the page hears of it.
            R"(<clipboard> "远端文本")",
            R"(rdp:clipboard {"session_id":"rdp-h-4","tab_id":"tab-r"})",
            R"(rdp:error {"message":"RDP 连接超时","session_id":"rdp-h-4","tab_id":"tab-r"})",
            R"(rdp:state {"reason":"bye","session_id":"rdp-h-4","state":"disconnected","tab_id":"tab-r"})",
        }));
    // No disconnect was called, so it was the forwarder that cleared the maps on its way out.
    EXPECT_EQ(registered(fx, state, "rdp-h-4"), (std::pair{false, false}));
}

// With the page's channel gone the session is asked to close, the queue keeps draining (so a
// session blocked on a full event queue gets to its end), nothing more is emitted, and the
// session leaves both maps.
TEST(RdpForwarder, FailedFrameDeliveryClosesTheSessionAndKeepsDraining) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_rdp_session("rdp-h-5");
    register_session(fx, state, fake);
    auto run = start_forwarder(fx, state, fake, 0);
    std::vector<rdp::RdpEvent> events;
    // Each round adds two events, six times the queue's capacity in total. The send below can
    // finish only if the forwarder goes on reading after the failure; otherwise it would wait on a
    // full queue.
    for (int i = 0; i < 3 * static_cast<int>(rdp::rdp_event_queue_capacity); ++i) {
        events.push_back({rdp::RdpFrameEvent{{static_cast<std::uint8_t>(i)}}});
        events.push_back({rdp::RdpErrorEvent{"x"}});
    }
    run_on(fx.pool, queue_events(*fake.events, std::move(events)));
    // Polled, because the end of the send only means that the events were queued, not that the
    // forwarder has dealt with them.
    EXPECT_TRUE(eventually([&] { return fake.shutdown->is_raised(); }));
    fake.events.reset();
    run.done.get();
    EXPECT_TRUE(run.channel->messages.empty());
    // A frame comes first, so delivery has failed before the first error event is read, and none
    // of those may be passed on.
    EXPECT_TRUE(run.events->log().empty());
    EXPECT_EQ(registered(fx, state, "rdp-h-5"), (std::pair{false, false}));
}

TEST(RdpForwarder, AnEntryAlreadyRemovedIsNoError) {
    Fixture fx;
    auto state = fx.make_state();
    auto fake = make_fake_rdp_session("rdp-h-6");
    register_session(fx, state, fake);
    auto run = start_forwarder(fx, state, fake);
    // Clears both maps while the forwarder is still running, so its own clean-up finds nothing to
    // remove.
    EXPECT_EQ(*fx.call(state, "rdp_disconnect", R"({"sessionId":"rdp-h-6"})"), "null");
    run_on(fx.pool,
           queue_events(*fake.events, {{rdp::RdpStateEvent{session::SessionState::disconnected,
                                                           "closed by user"}}}));
    fake.events.reset();
    run.done.get();
    // The last event was queued after the disconnect and still reaches the page: leaving the maps
    // does not stop the forwarder, only the end of the events does.
    ASSERT_EQ(run.events->log().size(), 1u);
    EXPECT_EQ(run.events->log()[0].payload["reason"], "closed by user");
}

}  // namespace
}  // namespace talvik::shell::testing

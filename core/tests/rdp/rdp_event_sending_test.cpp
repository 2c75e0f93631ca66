/*
 * Checks how RDP events are put on a bounded queue and how a close signal ends a wait for room.
 * The send tests build their own io_context, queue and signal, run the coroutine, and mostly drain
 * the receiving end to see what was delivered. The blocked cases fill a queue of capacity one
 * first, spawn the send, let it settle, and only then free a slot, raise the flag or drop its
 * sender. The first test stands apart and pins variant positions and queue capacities.
 */
#include "rdp/session/rdp_event_sending.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "rdp/session/rdp_command.hpp"
#include "rdp_async_test_support.hpp"

namespace talvik::rdp {
namespace {

using session::SessionState;
using testing::drain_events;
using testing::run_to_end;

// The text is what tells two events apart when a drained queue is compared by value.
RdpEvent clipboard(std::string text) {
    return RdpEvent{RdpClipboardEvent{std::move(text)}};
}

// Pins the position of the alternatives in both variants, so reordering them or inserting one in
// the middle fails here, while one added at the end passes.
TEST(RdpQueueItems, VariantsKeepTheirNumbers) {
    EXPECT_EQ(RdpCommand{RdpCommand::Input{}}.value.index(), 0u);
    EXPECT_EQ(RdpCommand{RdpCommand::Resize{}}.value.index(), 1u);
    EXPECT_EQ(RdpCommand{RdpCommand::ClipboardWrite{}}.value.index(), 2u);
    EXPECT_EQ(RdpCommand{RdpCommand::SendCtrlAltDel{}}.value.index(), 3u);
    EXPECT_EQ(RdpCommand{RdpCommand::RespondCertificate{}}.value.index(), 4u);
    EXPECT_EQ(RdpCommand{RdpCommand::RespondAuth{}}.value.index(), 5u);
    EXPECT_EQ(RdpCommand{RdpCommand::Disconnect{}}.value.index(), 6u);
    EXPECT_EQ(RdpEvent{RdpEvent::State{}}.value.index(), 0u);
    EXPECT_EQ(RdpEvent{RdpEvent::Frame{}}.value.index(), 1u);
    EXPECT_EQ(RdpEvent{RdpEvent::Certificate{}}.value.index(), 2u);
    EXPECT_EQ(RdpEvent{RdpEvent::Auth{}}.value.index(), 3u);
    EXPECT_EQ(RdpEvent{RdpEvent::Clipboard{}}.value.index(), 4u);
    EXPECT_EQ(RdpEvent{RdpEvent::Error{}}.value.index(), 5u);
    EXPECT_EQ(rdp_command_queue_capacity, 128u);
    EXPECT_EQ(rdp_event_queue_capacity, 128u);
}

TEST(SendRdpEvent, QueuesWhenThereIsRoom) {
    asio::io_context io;
    auto [events, inbox] = runtime::make_bounded_queue<RdpEvent>(rdp_event_queue_capacity);
    auto shutdown = runtime::make_close_signal();
    EXPECT_TRUE(run_to_end(io, send_rdp_event(events, shutdown.receiver, clipboard("a"))));
    EXPECT_EQ(drain_events(inbox), (std::vector<RdpEvent>{clipboard("a")}));
}

TEST(SendRdpEvent, WaitsForRoomUntilTheShutdownFlagChangesAndThenDropsTheEvent) {
    asio::io_context io;
    auto [events, inbox] = runtime::make_bounded_queue<RdpEvent>(1);
    auto shutdown = runtime::make_close_signal();
    // Takes the only slot, so the send below cannot finish at once.
    ASSERT_TRUE(events.try_send(clipboard("first")));
    auto sent = testing::spawn(io, send_rdp_event(events, shutdown.receiver, clipboard("second")));
    // Lets the send reach its wait before the flag is raised; otherwise the flag would already be
    // up when the send first looks.
    testing::settle(io);
    EXPECT_EQ(inbox.size(), 1u);  // still waiting for room
    ASSERT_TRUE(shutdown.sender.raise());
    testing::run(io);
    EXPECT_FALSE(testing::result_of(sent));
    // The second event must be gone for good: false means it was not queued, now or later.
    EXPECT_EQ(drain_events(inbox), (std::vector<RdpEvent>{clipboard("first")}));
}

TEST(SendRdpEvent, WaitsForRoomAndQueuesWhenTheForwarderTakesAnEvent) {
    asio::io_context io;
    auto [events, inbox] = runtime::make_bounded_queue<RdpEvent>(1);
    auto shutdown = runtime::make_close_signal();
    ASSERT_TRUE(events.try_send(clipboard("first")));
    auto sent = testing::spawn(io, send_rdp_event(events, shutdown.receiver, clipboard("second")));
    testing::settle(io);
    // Taking "first" frees the single slot, and the pending send completes in the run that
    // follows.
    EXPECT_EQ(inbox.try_receive().value(), clipboard("first"));
    testing::run(io);
    EXPECT_TRUE(testing::result_of(sent));
    EXPECT_EQ(drain_events(inbox), (std::vector<RdpEvent>{clipboard("second")}));
}

// The receiver is moved into a local of the inner block and destroyed at its closing brace. The
// send must then return false although none of the 128 slots is in use.
TEST(SendRdpEvent, FailsOnceTheForwarderIsGone) {
    asio::io_context io;
    auto queue = runtime::make_bounded_queue<RdpEvent>(rdp_event_queue_capacity);
    auto shutdown = runtime::make_close_signal();
    { auto gone = std::move(queue.receiver); }
    EXPECT_FALSE(run_to_end(io, send_rdp_event(queue.sender, shutdown.receiver, clipboard("a"))));
}

// The sender is destroyed without raise() being called. The blocked send must still end with
// false, since the queue stays full and nothing else would wake it.
TEST(SendRdpEvent, LosingEverySenderOfTheFlagCountsAsAChange) {
    asio::io_context io;
    auto [events, inbox] = runtime::make_bounded_queue<RdpEvent>(1);
    auto shutdown = runtime::make_close_signal();
    ASSERT_TRUE(events.try_send(clipboard("first")));
    auto sent = testing::spawn(io, send_rdp_event(events, shutdown.receiver, clipboard("second")));
    testing::settle(io);
    { auto gone = std::move(shutdown.sender); }
    testing::run(io);
    EXPECT_FALSE(testing::result_of(sent));
}

// The order matters as well as the content: the error message comes first, then the disconnected
// state with the same text as its reason.
TEST(ReportRdpError, SendsTheMessageThenDisconnectedWithItAsReason) {
    asio::io_context io;
    auto [events, inbox] = runtime::make_bounded_queue<RdpEvent>(rdp_event_queue_capacity);
    auto shutdown = runtime::make_close_signal();
    run_to_end(io, report_rdp_error(events, shutdown.receiver, RdpError::RemoteDisconnect));
    EXPECT_EQ(drain_events(inbox),
              (std::vector<RdpEvent>{
                  RdpEvent{RdpErrorEvent{"远端强制断开"}},
                  RdpEvent{RdpStateEvent{SessionState::disconnected, "远端强制断开"}}}));
}

// Leaving out the reason gives nullopt, not an empty text. The second call shows that a reason is
// not tied to disconnecting: it accompanies the connected state.
TEST(SendRdpState, CarriesTheOptionalReason) {
    asio::io_context io;
    auto [events, inbox] = runtime::make_bounded_queue<RdpEvent>(rdp_event_queue_capacity);
    auto shutdown = runtime::make_close_signal();
    run_to_end(io, send_rdp_state(events, shutdown.receiver, SessionState::connecting));
    run_to_end(io, send_rdp_state(events, shutdown.receiver, SessionState::connected,
                                  "远端不支持动态分辨率，已保持当前画面"));
    EXPECT_EQ(
        drain_events(inbox),
        (std::vector<RdpEvent>{RdpEvent{RdpStateEvent{SessionState::connecting, std::nullopt}},
                               RdpEvent{RdpStateEvent{SessionState::connected,
                                                      "远端不支持动态分辨率，已保持当前画面"}}}));
}

}  // namespace
}  // namespace talvik::rdp

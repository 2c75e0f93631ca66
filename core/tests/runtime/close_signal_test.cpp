/*
 * Exercises the close signal, whose sender raises it and whose receivers wait for it. Most tests
 * drive an io_context by hand: a wait started with a Captured handler delivers nothing before
 * settle(io), so the state is checked on both sides of that call. A wait ends with success once
 * the signal is raised, with abandoned when the last sender goes without raising, and with
 * cancelled when its own cancellation fires. The last test repeats the raise from plain threads
 * against coroutines on a worker pool.
 */
#include "runtime/close_signal.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/worker_pool.hpp"
#include "runtime_test_support.hpp"

namespace talvik::runtime {
namespace {

using testing::Captured;
using testing::settle;
using Outcome = Result<void, SignalError>;

TEST(CloseSignal, StartsLoweredAndRaiseWakesEveryWaiter) {
    asio::io_context io;
    auto [close, closed] = make_close_signal();
    EXPECT_FALSE(closed.is_raised());
    std::vector<std::unique_ptr<Captured<Outcome>>> waiters;
    for (int i = 0; i < 5; ++i) {
        waiters.push_back(std::make_unique<Captured<Outcome>>());
        // The wait is started through a copy that dies at the end of the iteration. The wait must
        // outlive it, as `closed` is still there.
        CloseReceiver copy = closed;
        copy.async_wait(waiters.back()->handler(io));
    }
    settle(io);
    for (auto& waiter : waiters) {
        EXPECT_FALSE(waiter->result);
    }

    EXPECT_TRUE(close.raise());
    EXPECT_TRUE(closed.is_raised());
    EXPECT_TRUE(close.is_raised());
    settle(io);
    for (auto& waiter : waiters) {
        ASSERT_TRUE(waiter->result);
        EXPECT_TRUE(waiter->result->has_value());
    }
}

TEST(CloseSignal, WaitAfterRaiseCompletesAndRaisingAgainIsHarmless) {
    asio::io_context io;
    auto signal = make_close_signal();
    EXPECT_TRUE(signal.sender.raise());
    // The result says whether somebody listens, not whether the state changed, so a second raise
    // succeeds as well.
    EXPECT_TRUE(signal.sender.raise());
    Captured<Outcome> waiter;
    signal.receiver.async_wait(waiter.handler(io));
    EXPECT_FALSE(waiter.result) << "never delivered inline";
    settle(io);
    ASSERT_TRUE(waiter.result);
    EXPECT_TRUE(waiter.result->has_value());
}

TEST(CloseSignal, RaiseReportsThatNobodyListens) {
    auto signal = make_close_signal();
    // Copied before the original goes, so the receivers count down from two to one to none.
    CloseReceiver second = signal.receiver;
    { auto gone = std::move(signal.receiver); }
    EXPECT_TRUE(signal.sender.raise()) << "one receiver is left";
    { auto gone = std::move(second); }
    // The error is a report only: the signal is raised all the same, as the last check shows.
    auto raised = signal.sender.raise();
    ASSERT_FALSE(raised);
    EXPECT_EQ(raised.error(), SignalError::no_listener);
    EXPECT_TRUE(signal.sender.is_raised());
}

TEST(CloseSignal, LastSenderGoneWithoutRaisingAbandonsTheWaiters) {
    asio::io_context io;
    auto signal = make_close_signal();
    CloseSender copy = signal.sender;
    Captured<Outcome> waiter;
    signal.receiver.async_wait(waiter.handler(io));
    { auto gone = std::move(signal.sender); }
    settle(io);
    EXPECT_FALSE(waiter.result) << "a copy of the sender is still there";
    { auto gone = std::move(copy); }
    settle(io);
    ASSERT_TRUE(waiter.result);
    EXPECT_EQ(waiter.result->error(), SignalError::abandoned);

    // A wait begun after the senders are gone must end at once instead of parking for ever.
    // is_raised() stays false, which tells this end apart from a real close.
    Captured<Outcome> later;
    signal.receiver.async_wait(later.handler(io));
    settle(io);
    ASSERT_TRUE(later.result);
    EXPECT_EQ(later.result->error(), SignalError::abandoned);
    EXPECT_FALSE(signal.receiver.is_raised());
}

TEST(CloseSignal, RaisedSignalStaysRaisedAfterItsSendersAreGone) {
    asio::io_context io;
    auto signal = make_close_signal();
    ASSERT_TRUE(signal.sender.raise());
    { auto gone = std::move(signal.sender); }
    // The raise outranks the loss of the senders: this late wait ends with success, not with
    // abandoned.
    Captured<Outcome> waiter;
    signal.receiver.async_wait(waiter.handler(io));
    settle(io);
    ASSERT_TRUE(waiter.result);
    EXPECT_TRUE(waiter.result->has_value());
}

TEST(CloseSignal, CancelledWaitEndsAloneAndOthersStillSeeTheRaise) {
    asio::io_context io;
    auto signal = make_close_signal();
    Captured<Outcome> cancelled;
    Captured<Outcome> kept;
    signal.receiver.async_wait(cancelled.handler(io));
    signal.receiver.async_wait(kept.handler(io));
    settle(io);
    // Each Captured has a cancellation of its own, so this reaches one of the two waits on the
    // same receiver.
    cancelled.cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(cancelled.result);
    EXPECT_EQ(cancelled.result->error(), SignalError::cancelled);
    EXPECT_FALSE(kept.result);

    EXPECT_TRUE(signal.sender.raise());
    settle(io);
    ASSERT_TRUE(kept.result);
    EXPECT_TRUE(kept.result->has_value());
}

TEST(CloseSignal, MovedFromEndsFailCleanly) {
    asio::io_context io;
    auto signal = make_close_signal();
    auto sender = std::move(signal.sender);
    auto receiver = std::move(signal.receiver);
    // The moved-from sender reports no listener although `receiver` is alive: it is no longer tied
    // to that signal.
    EXPECT_EQ(signal.sender.raise().error(), SignalError::no_listener);
    EXPECT_FALSE(signal.receiver.is_raised());
    Captured<Outcome> waiter;
    // A moved-from receiver has no sender to hope for, so its wait ends as abandoned.
    signal.receiver.async_wait(waiter.handler(io));
    settle(io);
    ASSERT_TRUE(waiter.result);
    EXPECT_EQ(waiter.result->error(), SignalError::abandoned);
}

// Many coroutines on a pool wait while several plain threads raise at once: every waiter ends
// exactly once, with success.
TEST(CloseSignal, RaisedFromSeveralThreadsWhileManyWait) {
    constexpr int waiters = 200;
    WorkerPool pool(4);
    auto signal = make_close_signal();
    std::atomic<int> parked{0};
    std::atomic<int> woken{0};
    std::atomic<int> failed{0};
    for (int i = 0; i < waiters; ++i) {
        asio::co_spawn(
            asio::make_strand(pool.executor()),
            [&, receiver = signal.receiver]() -> asio::awaitable<void> {
                // Counted before the wait begins, so a raise may find this coroutine parked or
                // still on its way. Both must end in success.
                parked.fetch_add(1);
                auto got = co_await receiver.wait();
                (got ? woken : failed).fetch_add(1);
            },
            asio::detached);
    }
    std::vector<std::thread> raisers;
    for (int t = 0; t < 3; ++t) {
        raisers.emplace_back([sender = signal.sender] { (void)sender.raise(); });
    }
    for (auto& thread : raisers) {
        thread.join();
    }
    // Joined before the counters are read, and while the locals that the coroutines use by
    // reference still exist.
    testing::join_within_guard(pool);
    EXPECT_EQ(parked.load(), waiters);
    EXPECT_EQ(woken.load(), waiters);
    EXPECT_EQ(failed.load(), 0);
}

}  // namespace
}  // namespace talvik::runtime

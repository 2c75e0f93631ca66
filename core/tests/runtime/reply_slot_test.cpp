/*
 * Drives a one-shot reply slot through its two halves: a value sent before, during or after a
 * wait, a wait that is cancelled or times out, and a sender or receiver dropped early. The
 * single-threaded cases start the wait with a callback held in a Captured and run handlers only
 * inside settle, so what happens between two settle calls is deterministic. The timed and threaded
 * cases wait from coroutines on a WorkerPool instead. Move-only and self-counting payloads show
 * whether a value was lost or duplicated on the way.
 */
#include "runtime/reply_slot.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/timeout.hpp"
#include "runtime/worker_pool.hpp"
#include "runtime_test_support.hpp"

namespace talvik::runtime {
namespace {

using testing::Captured;
using testing::settle;
using Outcome = Result<std::unique_ptr<int>, ReplyError>;

TEST(ReplySlot, ReplyDeliveredBeforeTheWaitIsKeptUntilReceived) {
    asio::io_context io;
    auto [reply, answer] = make_reply_slot<std::unique_ptr<int>>();
    ASSERT_TRUE(reply.send(std::make_unique<int>(7)));
    EXPECT_FALSE(reply.can_deliver());

    Captured<Outcome> got;
    answer.async_receive(got.handler(io));
    EXPECT_FALSE(got.result) << "a result must never be delivered inline";
    settle(io);
    ASSERT_TRUE(got.result && got.result->has_value());
    // Three layers are unwrapped here: value() opens the optional of Captured, the first star
    // opens the Outcome, and the second follows the unique_ptr to the int.
    EXPECT_EQ(**got.result.value(), 7);
}

TEST(ReplySlot, WaiterIsWokenByTheReply) {
    asio::io_context io;
    auto [reply, answer] = make_reply_slot<std::unique_ptr<int>>();
    Captured<Outcome> got;
    answer.async_receive(got.handler(io));
    settle(io);
    EXPECT_FALSE(got.result);

    ASSERT_TRUE(reply.send(std::make_unique<int>(3)));
    // The send only queues the handler on io, so the result stays empty until the next settle runs
    // it.
    EXPECT_FALSE(got.result);
    settle(io);
    ASSERT_TRUE(got.result && got.result->has_value());
    EXPECT_EQ(**got.result.value(), 3);
}

TEST(ReplySlot, DroppedSenderWakesTheWaiter) {
    asio::io_context io;
    auto slot = make_reply_slot<int>();
    Captured<Result<int, ReplyError>> got;
    slot.receiver.async_receive(got.handler(io));
    settle(io);
    // The sender is still alive and has sent nothing, so polling reports empty and not
    // sender_dropped.
    EXPECT_EQ(slot.receiver.try_receive().error(), ReplyError::empty);

    { auto gone = std::move(slot.sender); }
    // The sender was moved into a local that died at its closing brace; that destruction queued
    // the wake-up which this round runs.
    settle(io);
    ASSERT_TRUE(got.result);
    EXPECT_EQ(got.result->error(), ReplyError::sender_dropped);
    EXPECT_EQ(slot.receiver.try_receive().error(), ReplyError::sender_dropped);
}

TEST(ReplySlot, SendAfterTheReceiverIsGoneHandsTheValueBack) {
    auto slot = make_reply_slot<std::unique_ptr<int>>();
    { auto gone = std::move(slot.receiver); }
    EXPECT_FALSE(slot.sender.can_deliver());
    auto value = std::make_unique<int>(9);
    // The address is taken before the move, because value is null afterwards.
    int* address = value.get();
    auto sent = slot.sender.send(std::move(value));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().get(), address) << "the very same value comes back";
}

TEST(ReplySlot, SenderDeliversOnlyOnce) {
    auto slot = make_reply_slot<int>();
    ASSERT_TRUE(slot.sender.send(1));
    auto again = slot.sender.send(2);
    ASSERT_FALSE(again);
    // The refused 2 comes back in the error and must not overwrite the 1 still waiting in the
    // slot.
    EXPECT_EQ(again.error(), 2);
    EXPECT_EQ(slot.receiver.try_receive().value(), 1);
    // The sender object still exists, but it is spent, so an emptied slot reports sender_dropped
    // and not empty.
    EXPECT_EQ(slot.receiver.try_receive().error(), ReplyError::sender_dropped);
}

TEST(ReplySlot, CancelledWaitLeavesTheSlotForALaterReply) {
    asio::io_context io;
    auto slot = make_reply_slot<int>();
    Captured<Result<int, ReplyError>> first;
    slot.receiver.async_receive(first.handler(io));
    settle(io);
    first.cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(first.result);
    EXPECT_EQ(first.result->error(), ReplyError::cancelled);

    ASSERT_TRUE(slot.sender.send(5)) << "the receiver is still there";
    // A fresh Captured is needed because the first one already holds the cancelled result.
    Captured<Result<int, ReplyError>> second;
    slot.receiver.async_receive(second.handler(io));
    settle(io);
    ASSERT_TRUE(second.result && second.result->has_value());
    EXPECT_EQ(second.result->value(), 5);
}

TEST(ReplySlot, CancellationAfterDeliveryKeepsTheValue) {
    asio::io_context io;
    auto slot = make_reply_slot<int>();
    Captured<Result<int, ReplyError>> got;
    slot.receiver.async_receive(got.handler(io));
    settle(io);
    // There is deliberately no settle between this send and the emit below: the handler must be
    // queued but not yet run when the cancellation arrives.
    ASSERT_TRUE(slot.sender.send(8));
    // The reply is on its way to the handler; a cancellation now has nothing left to cancel.
    got.cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(got.result && got.result->has_value());
    EXPECT_EQ(got.result->value(), 8);
}

TEST(ReplySlot, UnclaimedValueIsDestroyedWithTheReceiver) {
    auto tracker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = tracker;
    {
        auto slot = make_reply_slot<std::shared_ptr<int>>();
        // This moves the only strong reference into the slot, so watch expires exactly when the
        // slot lets go of the value.
        ASSERT_TRUE(slot.sender.send(std::move(tracker)));
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(ReplySlot, TimedOutWaitGivesUpAndALateReplyComesBack) {
    WorkerPool pool(2);
    auto slot = make_reply_slot<int>();
    auto waited = testing::run_blocking(
        pool.executor(), [&]() -> asio::awaitable<Result<Result<int, ReplyError>, TimeoutError>> {
            // The results are nested: the outer one tells whether the time limit was kept, the
            // inner one what the slot delivered. Nobody sends here, so the limit has to expire.
            co_return co_await with_timeout(slot.receiver.receive(), std::chrono::milliseconds(1));
        }());
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), TimeoutError::timed_out);
    { auto gone = std::move(slot.receiver); }
    auto late = slot.sender.send(4);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), 4);
}

TEST(ReplySlot, ReplyWithinTheTimeLimitIsReturned) {
    WorkerPool pool(2);
    auto slot = make_reply_slot<int>();
    // The send may run before or after the wait begins, and both orders must yield 6.
    std::thread answerer([sender = std::move(slot.sender)]() mutable { (void)sender.send(6); });
    auto waited = testing::run_blocking(
        pool.executor(), [&]() -> asio::awaitable<Result<Result<int, ReplyError>, TimeoutError>> {
            co_return co_await with_timeout(slot.receiver.receive(), std::chrono::seconds(20));
        }());
    // Join before the assertion: a failing ASSERT returns from the test, and destroying a joinable
    // thread terminates the process.
    answerer.join();
    ASSERT_TRUE(waited && waited->has_value());
    EXPECT_EQ(waited->value(), 6);
}

// A value that counts itself as lost if it is destroyed without having been claimed.
struct Token {
    explicit Token(std::atomic<int>& lost) : lost_(&lost) {}
    // Clearing the source leaves one owner of the counter along a chain of moves, so moved-from
    // tokens do not count as lost.
    Token(Token&& other) noexcept : lost_(std::exchange(other.lost_, nullptr)) {}
    Token& operator=(Token&&) = delete;
    ~Token() {
        if (lost_) {
            lost_->fetch_add(1);
        }
    }
    void claim() { lost_ = nullptr; }

  private:
    std::atomic<int>* lost_;
};

// Replies raced against waits, time limits and releases from many threads: every value is
// received, handed back to its sender, or destroyed with a receiver that gave up, exactly one of
// the three.
TEST(ReplySlot, EveryValueEndsExactlyOnceUnderConcurrency) {
    constexpr int rounds = 400;
    std::atomic<int> received{0};
    std::atomic<int> handed_back{0};
    std::atomic<int> destroyed_unclaimed{0};
    // Declared outside the pool's block and filled before the answerers start, so the threads can
    // index it without a lock.
    std::vector<ReplySender<Token>> senders;
    {
        WorkerPool pool(4);
        for (int i = 0; i < rounds; ++i) {
            auto slot = make_reply_slot<Token>();
            senders.push_back(std::move(slot.sender));
            asio::co_spawn(
                pool.executor(),
                [&, receiver = std::move(slot.receiver), i]() mutable -> asio::awaitable<void> {
                    // The limits cycle through 0, 50, 100, 150 and 200 microseconds, so that some
                    // waits are likely to give up before their reply and others after it.
                    auto limit = std::chrono::microseconds(50 * (i % 5));
                    auto got = co_await with_timeout(receiver.receive(), limit);
                    if (got && got->has_value()) {
                        got->value().claim();
                        received.fetch_add(1);
                    }
                },
                asio::detached);
        }
        std::vector<std::thread> answerers;
        for (int t = 0; t < 4; ++t) {
            answerers.emplace_back([&, t] {
                // The stride equals the number of answerers, so each sender is used by one thread
                // only: t = 1 takes 1, 5, 9 and so on.
                for (int i = t; i < rounds; i += 4) {
                    auto sent =
                        senders[static_cast<std::size_t>(i)].send(Token(destroyed_unclaimed));
                    if (!sent) {
                        // Claimed, or the token would be counted a second time when sent is
                        // destroyed.
                        sent.error().claim();
                        handed_back.fetch_add(1);
                    }
                }
            });
        }
        for (auto& thread : answerers) {
            thread.join();
        }
        testing::join_within_guard(pool);
    }
    // Read only after the pool is gone, when no coroutine is left that could still hold or destroy
    // a token.
    EXPECT_EQ(received.load() + handed_back.load() + destroyed_unclaimed.load(), rounds);
}

}  // namespace
}  // namespace talvik::runtime

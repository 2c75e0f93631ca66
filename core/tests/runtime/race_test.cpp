#include "runtime/race.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <future>
#include <stdexcept>

#include "runtime/close_signal.hpp"
#include "runtime/mutex.hpp"
#include "runtime/queue.hpp"
#include "runtime/reply_slot.hpp"
#include "runtime/timeout.hpp"
#include "runtime/worker_pool.hpp"
#include "runtime_test_support.hpp"

namespace talvik::runtime {
namespace {

using testing::run_blocking;

// Coroutine helpers are plain functions: a capturing lambda that is a coroutine would leave its
// frame pointing at a closure that is gone by the time the race runs it.
asio::awaitable<void> send_after_a_turn(Sender<int>& sender, int value) {
    // Suspending once lets the other branch park first; after the send this branch finishes at
    // once, while the other branch's result is still on its way.
    co_await testing::yield_once();
    EXPECT_TRUE(sender.try_send(value));
}

asio::awaitable<Result<void, SignalError>> report_start_then_wait(std::promise<void>& started,
                                                                  const CloseReceiver& closed) {
    started.set_value();
    co_return co_await closed.wait();
}

asio::awaitable<int> throw_now() {
    throw std::runtime_error("boom");
    co_return 0;
}

asio::awaitable<int> throw_after_a_turn() {
    co_await testing::yield_once();
    throw std::runtime_error("late");
}

TEST(Race, FirstOfGivesTheWinnerAndTheLosersAreCancelled) {
    WorkerPool pool(2);
    auto signal = make_close_signal();
    auto queue = make_bounded_queue<int>(1);
    auto slot = make_reply_slot<int>();
    ASSERT_TRUE(slot.sender.send(5));
    auto winner = run_blocking(pool.executor(), [&]() -> asio::awaitable<int> {
        auto first = co_await first_of(signal.receiver.wait(), queue.receiver.receive(),
                                       slot.receiver.receive());
        co_return first.index() == 2 ? std::get<2>(first).value() : -1;
    }());
    EXPECT_EQ(winner, 5);
    // The losers no longer wait: an item sent now stays in the queue.
    ASSERT_TRUE(queue.sender.try_send(1));
    EXPECT_EQ(queue.receiver.size(), 1u);
}

TEST(Race, LosersReportTheirCancellation) {
    WorkerPool pool(2);
    auto signal = make_close_signal();
    auto queue = make_bounded_queue<int>(1);
    ASSERT_TRUE(signal.sender.raise());
    auto outcome = run_blocking(pool.executor(), [&]() {
        return race(queue.receiver.receive(), signal.receiver.wait());
    }());
    EXPECT_EQ(outcome.first, 1u);
    ASSERT_TRUE(std::get<1>(outcome.results));
    EXPECT_TRUE(std::get<1>(outcome.results)->has_value());
    ASSERT_TRUE(std::get<0>(outcome.results));
    EXPECT_TRUE(was_cancelled(*std::get<0>(outcome.results)));
}

// The receive takes an item, but the other branch completes first: the race still hands the
// item over. (Asio's || would drop it with the loser's result.)
TEST(Race, ItemTakenByALosingReceiveIsHandedOver) {
    WorkerPool pool(2);
    auto queue = make_bounded_queue<int>(1);
    auto outcome = run_blocking(asio::make_strand(pool.executor()), [&]() {
        return race(queue.receiver.receive(), send_after_a_turn(queue.sender, 8));
    }());
    EXPECT_EQ(outcome.first, 1u);
    auto& received = std::get<0>(outcome.results);
    ASSERT_TRUE(received && received->has_value());
    EXPECT_EQ(received->value(), 8);
    EXPECT_EQ(queue.receiver.try_receive().error(), ReceiveError::empty);
}

TEST(Race, VoidBranchesGiveMonostate) {
    WorkerPool pool(1);
    auto index = run_blocking(pool.executor(), []() -> asio::awaitable<std::size_t> {
        auto first = co_await first_of(testing::yield_once(), testing::yield_once());
        co_return first.index();
    }());
    EXPECT_LT(index, 2u);
}

TEST(Race, ExceptionOfTheWinnerIsRethrownAndOfALoserKept) {
    WorkerPool pool(2);
    auto signal = make_close_signal();
    EXPECT_THROW(run_blocking(pool.executor(),
                              [&]() { return race(throw_now(), signal.receiver.wait()); }()),
                 std::runtime_error);

    ASSERT_TRUE(signal.sender.raise());
    auto outcome = run_blocking(asio::make_strand(pool.executor()), [&]() {
        return race(signal.receiver.wait(), throw_after_a_turn());
    }());
    EXPECT_EQ(outcome.first, 0u);
    EXPECT_FALSE(std::get<1>(outcome.results));
    EXPECT_TRUE(outcome.exceptions[1]);
}

// Cancelling the coroutine that runs a race cancels every branch.
TEST(Race, CancellingTheCallerCancelsEveryBranch) {
    WorkerPool pool(2);
    auto strand = asio::make_strand(pool.executor());
    auto signal = make_close_signal();
    auto queue = make_bounded_queue<int>(1);
    asio::cancellation_signal cancel;
    std::promise<void> started;
    std::promise<std::pair<bool, bool>> done;
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            auto outcome = co_await race(report_start_then_wait(started, signal.receiver),
                                         queue.receiver.receive());
            const bool first_cancelled =
                std::get<0>(outcome.results) && was_cancelled(*std::get<0>(outcome.results));
            const bool second_cancelled =
                std::get<1>(outcome.results) && was_cancelled(*std::get<1>(outcome.results));
            done.set_value({first_cancelled, second_cancelled});
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    // Once the first branch has started, the cancellation reaches the branches after the second
    // has started too: both travel through the race's strand in order. It is emitted on the
    // caller's strand, as cancellation slots require.
    ASSERT_EQ(started.get_future().wait_for(testing::deadlock_guard), std::future_status::ready);
    asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(testing::deadlock_guard), std::future_status::ready);
    EXPECT_EQ(future.get(), std::make_pair(true, true));
}

TEST(Timeout, ResultWithinTheLimitIsReturned) {
    WorkerPool pool(2);
    auto queue = make_bounded_queue<int>(1);
    ASSERT_TRUE(queue.sender.try_send(3));
    auto got = run_blocking(pool.executor(), [&]() {
        return with_timeout(queue.receiver.receive(), std::chrono::seconds(20));
    }());
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(got->value(), 3);
}

TEST(Timeout, ExpiryCancelsTheOperation) {
    WorkerPool pool(2);
    auto queue = make_bounded_queue<int>(1);
    auto got = run_blocking(pool.executor(), [&]() {
        return with_timeout(queue.receiver.receive(), std::chrono::milliseconds(1));
    }());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), TimeoutError::timed_out);
    ASSERT_TRUE(queue.sender.try_send(1));
    EXPECT_EQ(queue.receiver.size(), 1u) << "the timed-out receive no longer waits";
}

TEST(Timeout, DeadlineInThePastStillGivesTheOperationItsChance) {
    WorkerPool pool(2);
    auto slot = make_reply_slot<int>();
    ASSERT_TRUE(slot.sender.send(2));
    auto got = run_blocking(pool.executor(), [&]() {
        return with_deadline(slot.receiver.receive(),
                             std::chrono::steady_clock::now() - std::chrono::seconds(1));
    }());
    // The reply was there before the wait started: whichever branch completes first, it wins.
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(got->value(), 2);
}

TEST(Timeout, VoidOperations) {
    WorkerPool pool(1);
    auto got = run_blocking(pool.executor(), []() {
        return with_timeout(testing::yield_once(), std::chrono::seconds(20));
    }());
    EXPECT_TRUE(got);
}

TEST(Timeout, CancelAfterHandsBackTheItemOfASendThatRanOutOfTime) {
    WorkerPool pool(2);
    auto queue = make_bounded_queue<std::unique_ptr<int>>(1);
    ASSERT_TRUE(queue.sender.try_send(std::make_unique<int>(0)));
    auto item = std::make_unique<int>(1);
    int* address = item.get();
    auto sent = run_blocking(pool.executor(), [&]() {
        return cancel_after(queue.sender.send(std::move(item)), std::chrono::milliseconds(1));
    }());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().reason, SendFailure::cancelled);
    EXPECT_EQ(sent.error().item.get(), address);
    EXPECT_EQ(queue.receiver.size(), 1u);
}

TEST(Timeout, LockWaitWithATimeLimit) {
    WorkerPool pool(2);
    Mutex<int> mutex(0);
    auto holder = mutex.try_lock();
    auto waited = run_blocking(pool.executor(), [&]() {
        return with_timeout(mutex.lock(), std::chrono::milliseconds(1));
    }());
    ASSERT_FALSE(waited);
    holder.reset();
    EXPECT_TRUE(mutex.try_lock()) << "the timed-out waiter did not take the lock";
}

// Asio's awaitable operators work with the primitives' cancellation on a strand, including the
// three-way form.
TEST(Race, AsioAwaitableOperatorsWithThePrimitives) {
    using namespace asio::experimental::awaitable_operators;
    WorkerPool pool(2);
    auto strand = asio::make_strand(pool.executor());
    auto signal = make_close_signal();
    auto queue = make_bounded_queue<int>(1);
    auto slot = make_reply_slot<int>();
    Mutex<int> mutex(0);
    auto holder = mutex.try_lock();
    ASSERT_TRUE(slot.sender.send(1));
    auto index = run_blocking(strand, [&]() -> asio::awaitable<std::size_t> {
        auto either = co_await (signal.receiver.wait() || queue.receiver.receive() ||
                                mutex.lock() || slot.receiver.receive());
        co_return either.index();
    }());
    EXPECT_EQ(index, 3u);
    holder.reset();
    EXPECT_TRUE(mutex.try_lock()) << "the losing lock wait was cancelled, not granted";
    ASSERT_TRUE(queue.sender.try_send(2));
    EXPECT_EQ(queue.receiver.size(), 1u);
}

// Races run from coroutines on the plain, multi-threaded pool executor (no strand of the
// caller's), with the queue fed from another thread: the race's own strand keeps every branch's
// cancellation in line. ThreadSanitizer checks the rest.
TEST(Race, RacesFromAPlainMultiThreadedExecutor) {
    constexpr int consumers = 8;
    constexpr int items = 400;
    WorkerPool pool(4);
    auto queue = make_bounded_queue<int>(2);
    auto stop = make_close_signal();
    std::atomic<int> received{0};
    for (int c = 0; c < consumers; ++c) {
        asio::co_spawn(
            pool.executor(),
            [&, receiver = queue.receiver,
             closed = stop.receiver]() mutable -> asio::awaitable<void> {
                for (;;) {
                    auto outcome = co_await race(receiver.receive(), closed.wait());
                    auto& item = std::get<0>(outcome.results);
                    if (item && item->has_value()) {
                        received.fetch_add(1);
                        continue;
                    }
                    if (item && item->error() == ReceiveError::closed) {
                        co_return;
                    }
                }
            },
            asio::detached);
    }
    { auto gone = std::move(queue.receiver); }
    { auto gone = std::move(stop.receiver); }
    std::thread producer([sender = std::move(queue.sender)]() mutable {
        for (int i = 0; i < items;) {
            if (sender.try_send(i)) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    producer.join();
    testing::join_within_guard(pool);
    EXPECT_EQ(received.load(), items);
}

}  // namespace
}  // namespace talvik::runtime

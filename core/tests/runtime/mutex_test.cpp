/*
 * Exercises Mutex, an awaitable lock that owns the value it protects and gives access to it
 * through a MutexGuard. The single-threaded tests start async_lock with Captured handlers and step
 * through grant, cancellation and release with settle(io), using try_lock to probe whether the
 * lock is free. A release passes the lock straight to the longest waiter, so it is not free in
 * between. The last two tests let coroutines on a worker pool compete and compare totals after the
 * pool has been joined.
 */
#include "runtime/mutex.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "runtime/timeout.hpp"
#include "runtime/worker_pool.hpp"
#include "runtime_test_support.hpp"

namespace talvik::runtime {
namespace {

using testing::Captured;
using testing::settle;
using Locked = Result<MutexGuard<std::vector<int>>, LockError>;

TEST(AsyncMutex, UncontendedLockIsGrantedThroughTheExecutor) {
    asio::io_context io;
    Mutex<std::string> mutex("value");
    Captured<Result<MutexGuard<std::string>, LockError>> got;
    mutex.async_lock(got.handler(io));
    EXPECT_FALSE(got.result) << "never granted inline";
    settle(io);
    ASSERT_TRUE(got.result && got.result->has_value());
    EXPECT_EQ(*got.result->value(), "value");
    EXPECT_FALSE(mutex.try_lock());
    // The guard lives inside the captured result, so dropping the result is what releases the
    // lock.
    got.result.reset();
    // The guard returned here is a temporary, which gives the lock back at the end of the
    // statement.
    EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, WaitersAreGrantedInArrivalOrder) {
    asio::io_context io;
    Mutex<std::vector<int>> mutex;
    auto holder = mutex.try_lock();
    ASSERT_TRUE(holder);
    std::vector<std::unique_ptr<Captured<Locked>>> waiters;
    for (int i = 0; i < 5; ++i) {
        waiters.push_back(std::make_unique<Captured<Locked>>());
        mutex.async_lock(waiters.back()->handler(io));
        // Settling after each start fixes the arrival order: waiter i is parked before waiter i +
        // 1 asks.
        settle(io);
    }
    holder.reset();
    for (int i = 0; i < 5; ++i) {
        settle(io);
        int granted = 0;
        for (int w = 0; w < 5; ++w) {
            auto& result = waiters[static_cast<std::size_t>(w)]->result;
            // Waiters served in earlier rounds still hold a result, but their guard is unlocked.
            // In round 2, waiters 0 and 1 have results too, and only waiter 2 owns the lock.
            if (result && result->has_value() && result->value().owns_lock()) {
                ++granted;
                EXPECT_EQ(w, i) << "waiter " << w << " overtook";
                result->value()->push_back(w);
                // This passes the lock to waiter w + 1, whose handler runs at the next settle. The
                // inner loop therefore cannot meet a second owner in the same round.
                result->value().unlock();
            }
        }
        EXPECT_EQ(granted, 1);
        // In rounds 0 to 3 somebody still waits and try_lock must fail. In round 4 it succeeds,
        // and the temporary guard frees the lock again for the check after the loop.
        EXPECT_FALSE(mutex.try_lock() && i < 4) << "handed over, never free while others wait";
    }
    auto last = mutex.try_lock();
    ASSERT_TRUE(last);
    EXPECT_EQ(**last, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutex, TryLockFailsWhileAnyoneWaits) {
    asio::io_context io;
    Mutex<> mutex;
    auto holder = mutex.try_lock();
    Captured<Result<MutexGuard<std::monostate>, LockError>> waiter;
    mutex.async_lock(waiter.handler(io));
    settle(io);
    // Unlocks through the guard while the guard object itself lives on. The waiter's handler has
    // not run yet when try_lock is called next.
    holder->unlock();
    EXPECT_FALSE(mutex.try_lock()) << "the lock went to the waiter, not to whoever asks next";
    settle(io);
    ASSERT_TRUE(waiter.result && waiter.result->has_value());
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueueAndOthersKeepTheirPlaces) {
    asio::io_context io;
    Mutex<std::vector<int>> mutex;
    auto holder = mutex.try_lock();
    Captured<Locked> first;
    Captured<Locked> cancelled;
    Captured<Locked> third;
    mutex.async_lock(first.handler(io));
    // Placed between two others, so the test sees both that the one ahead is unaffected and that
    // the one behind moves up.
    mutex.async_lock(cancelled.handler(io));
    mutex.async_lock(third.handler(io));
    settle(io);
    cancelled.cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(cancelled.result);
    EXPECT_EQ(cancelled.result->error(), LockError::cancelled);

    holder.reset();
    settle(io);
    ASSERT_TRUE(first.result && first.result->has_value());
    EXPECT_FALSE(third.result);
    // Releasing the first guard must reach the third waiter. Had the cancelled one kept its place,
    // the lock would go to a wait that has already ended.
    first.result.reset();
    settle(io);
    ASSERT_TRUE(third.result && third.result->has_value());
}

TEST(AsyncMutex, CancellationAfterTheGrantKeepsTheGuard) {
    asio::io_context io;
    Mutex<> mutex;
    auto holder = mutex.try_lock();
    Captured<Result<MutexGuard<std::monostate>, LockError>> waiter;
    mutex.async_lock(waiter.handler(io));
    settle(io);
    holder.reset();
    // The order matters: the release has granted the lock, but its delivery is still queued when
    // the cancellation comes. Reporting cancelled here would leave a granted lock with no one to
    // release it.
    waiter.cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(waiter.result && waiter.result->has_value());
    EXPECT_FALSE(mutex.try_lock());
    waiter.result.reset();
    EXPECT_TRUE(mutex.try_lock()) << "the guard released the lock";
}

TEST(AsyncMutex, GuardMayOutliveTheMutexObject) {
    std::optional<MutexGuard<std::string>> guard;
    {
        Mutex<std::string> mutex("kept");
        // The guard has to keep both the value and the lock state alive by itself, since it also
        // releases the lock after the Mutex object is gone.
        guard = mutex.try_lock();
    }
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, "kept");
}

// Coroutines on a four-thread pool update unsynchronised state under the lock, giving up their
// thread in the middle; ThreadSanitizer sees any overlap, and the totals show lost updates.
TEST(AsyncMutex, ExcludesAcrossThreads) {
    constexpr int tasks = 16;
    constexpr int rounds = 100;
    struct Shared {
        int counter = 0;
        int inside = 0;
        int overlaps = 0;
    };
    WorkerPool pool(4);
    Mutex<Shared> mutex;
    for (int t = 0; t < tasks; ++t) {
        // Every kind of executor a waiter may have: the pool's, a strand over it, and a strand
        // over the io_context's own executor type.
        auto task = [&]() -> asio::awaitable<void> {
            for (int i = 0; i < rounds; ++i) {
                auto guard = co_await mutex.lock();
                if (!guard) {
                    ADD_FAILURE() << "lock failed";
                    co_return;
                }
                auto& shared = **guard;
                // inside++ yields the number of holders before this one: 0 when the lock works, so
                // nothing is added. A second holder would read 1 and count an overlap.
                shared.overlaps += shared.inside++ > 0 ? 1 : 0;
                // The read and the write lie on either side of a suspension. If two holders both
                // read 7, both write 8 and the total ends one short.
                int seen = shared.counter;
                co_await testing::yield_once();
                shared.counter = seen + 1;
                --shared.inside;
            }
        };
        // With t from 0 to 15, six coroutines run on the pool's executor and five on each kind of
        // strand.
        if (t % 3 == 0) {
            asio::co_spawn(pool.executor(), task, asio::detached);
        } else if (t % 3 == 1) {
            asio::co_spawn(asio::make_strand(pool.executor()), task, asio::detached);
        } else {
            asio::co_spawn(asio::make_strand(pool.context()), task, asio::detached);
        }
    }
    testing::join_within_guard(pool);
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ((*guard)->counter, tasks * rounds);
    EXPECT_EQ((*guard)->overlaps, 0);
}

// Lock waits with tiny time limits, cancelled at every moment of their life: a wait ends either
// with the lock or with nothing, and the lock is never stuck or held twice.
TEST(AsyncMutex, CancellationStormNeverLosesTheLock) {
    constexpr int tasks = 12;
    constexpr int rounds = 150;
    WorkerPool pool(4);
    Mutex<int> mutex(0);
    std::atomic<int> granted{0};
    std::atomic<int> timed_out{0};
    for (int t = 0; t < tasks; ++t) {
        asio::co_spawn(
            asio::make_strand(pool.executor()),
            [&, t]() -> asio::awaitable<void> {
                for (int i = 0; i < rounds; ++i) {
                    // The limits cycle through 0, 10, 20 and 30 microseconds, and t shifts the
                    // cycle so that the coroutines do not run in step.
                    auto guard = co_await with_timeout(mutex.lock(),
                                                       std::chrono::microseconds((i + t) % 4 * 10));
                    // The outer level is empty when the time limit won. The inner level is the
                    // lock's own result, and a failure there is unexpected.
                    if (!guard) {
                        timed_out.fetch_add(1);
                        continue;
                    }
                    if (!guard->has_value()) {
                        ADD_FAILURE() << "a lock wait failed for another reason";
                        continue;
                    }
                    // Each grant is counted twice, here under the lock and below in an atomic. Two
                    // holders at once could lose an increment here and make the totals differ.
                    ++*guard->value();
                    granted.fetch_add(1);
                    // Every second round holds the guard across a suspension, so other waits run
                    // into their limit. The guard goes at the end of the round.
                    if (i % 2 == 0) {
                        co_await testing::yield_once();
                    }
                }
            },
            asio::detached);
    }
    testing::join_within_guard(pool);
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard) << "nobody may still hold or wait for the lock";
    EXPECT_EQ(**guard, granted.load());
    // Each of the 12 * 150 = 1800 rounds must have ended in exactly one of the two ways.
    EXPECT_EQ(granted.load() + timed_out.load(), tasks * rounds);
}

}  // namespace
}  // namespace talvik::runtime

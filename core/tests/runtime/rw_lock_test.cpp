/*
 * Checks an asynchronous reader-writer lock: readers share it, a writer has it alone, waiters are
 * served in arrival order, and a cancelled wait leaves the queue without blocking those behind it.
 * The single-threaded cases keep each granted guard inside a Captured, so resetting that result
 * releases the lock and the following settle runs the next waiter's handler. The last two cases
 * run coroutines on a four-thread pool and read their counters only after the pool has been
 * joined.
 */
#include "runtime/rw_lock.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "runtime/close_signal.hpp"
#include "runtime/worker_pool.hpp"
#include "runtime_test_support.hpp"

namespace talvik::runtime {
namespace {

using testing::Captured;
using testing::settle;
using Read = Result<ReadGuard<std::vector<std::string>>, LockError>;
using Write = Result<WriteGuard<std::vector<std::string>>, LockError>;

// True only when the handler has run and brought a guard. A pending wait and a failed one both
// give false, so the tests check the bare optional when they mean still waiting.
bool granted(const std::optional<Read>& result) {
    return result && result->has_value();
}
bool granted(const std::optional<Write>& result) {
    return result && result->has_value();
}

TEST(AsyncRwLock, ReadersShareAndAWriterExcludes) {
    asio::io_context io;
    RwLock<std::vector<std::string>> lock;
    Captured<Read> first;
    Captured<Read> second;
    lock.async_read(first.handler(io));
    lock.async_read(second.handler(io));
    settle(io);
    ASSERT_TRUE(granted(first.result));
    ASSERT_TRUE(granted(second.result));
    // The guard from try_read is a temporary that is released at the end of this statement, so it
    // does not add a third reader for the writer to wait for.
    EXPECT_TRUE(lock.try_read());
    EXPECT_FALSE(lock.try_write());

    Captured<Write> writer;
    lock.async_write(writer.handler(io));
    settle(io);
    EXPECT_FALSE(writer.result);
    // Resetting the optional destroys the guard in it, which is what releases this reader's share.
    first.result.reset();
    settle(io);
    EXPECT_FALSE(writer.result) << "one reader still holds it";
    second.result.reset();
    settle(io);
    ASSERT_TRUE(granted(writer.result));
    writer.result->value()->push_back("written");
    EXPECT_FALSE(lock.try_read());
    EXPECT_FALSE(lock.try_write());
    writer.result.reset();
    // No settle is needed: nobody is queued, so the lock is free as soon as the writer's guard is
    // gone.
    auto reader = lock.try_read();
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->front(), "written");
}

// Arrival order across kinds: R1 holds; W1, R2, R3, W2, R4 arrive in that order. W1 goes
// first, then R2 and R3 together, then W2, then R4.
TEST(AsyncRwLock, WaitersAreServedInArrivalOrder) {
    asio::io_context io;
    RwLock<std::vector<std::string>> lock;
    // Held through all five requests, so every one of them has to queue.
    auto holder = lock.try_read();
    ASSERT_TRUE(holder);
    Captured<Write> w1;
    Captured<Read> r2;
    Captured<Read> r3;
    Captured<Write> w2;
    Captured<Read> r4;
    lock.async_write(w1.handler(io));
    lock.async_read(r2.handler(io));
    lock.async_read(r3.handler(io));
    lock.async_write(w2.handler(io));
    lock.async_read(r4.handler(io));
    settle(io);
    EXPECT_FALSE(w1.result || r2.result || r3.result || w2.result || r4.result)
        << "a reader arriving behind a waiting writer waits too";
    EXPECT_FALSE(lock.try_read()) << "nobody overtakes the waiting writer";

    holder.reset();
    settle(io);
    ASSERT_TRUE(granted(w1.result));
    EXPECT_FALSE(r2.result || r3.result || w2.result || r4.result);

    w1.result.reset();
    settle(io);
    ASSERT_TRUE(granted(r2.result));
    ASSERT_TRUE(granted(r3.result));
    EXPECT_FALSE(w2.result || r4.result) << "R4 came after W2";

    // Both readers of the batch must go before W2 can have the lock alone.
    r2.result.reset();
    r3.result.reset();
    settle(io);
    ASSERT_TRUE(granted(w2.result));
    EXPECT_FALSE(r4.result);
    w2.result.reset();
    settle(io);
    ASSERT_TRUE(granted(r4.result));
}

TEST(AsyncRwLock, CancelledWriterLetsTheReadersBehindItIn) {
    asio::io_context io;
    RwLock<std::vector<std::string>> lock;
    auto holder = lock.try_read();
    Captured<Write> writer;
    Captured<Read> reader;
    lock.async_write(writer.handler(io));
    // Only the writer waiting ahead keeps this reader out, since the holder is a reader too.
    lock.async_read(reader.handler(io));
    settle(io);
    EXPECT_FALSE(reader.result);
    writer.cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(writer.result);
    EXPECT_EQ(writer.result->error(), LockError::cancelled);
    // The holder has not released anything, so the cancellation itself must let the reader in;
    // waiting for the next release would leave it stuck.
    ASSERT_TRUE(granted(reader.result)) << "only readers hold the lock now";
}

TEST(AsyncRwLock, CancelledReaderLeavesTheQueue) {
    asio::io_context io;
    RwLock<std::vector<std::string>> lock;
    auto holder = lock.try_write();
    ASSERT_TRUE(holder);
    Captured<Read> reader;
    Captured<Write> writer;
    lock.async_read(reader.handler(io));
    lock.async_write(writer.handler(io));
    settle(io);
    reader.cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(reader.result);
    EXPECT_EQ(reader.result->error(), LockError::cancelled);
    // The cancelled reader was first in line. If its entry had stayed in the queue, the writer
    // could not be granted here.
    holder.reset();
    settle(io);
    ASSERT_TRUE(granted(writer.result));
}

// Sixteen readers on a pool must all hold the lock at the same moment: each one waits, holding
// its read guard, until all sixteen are in. If readers did not share, this could never end.
TEST(AsyncRwLock, ReadersHoldTheLockTogetherAcrossThreads) {
    // More readers than the pool has threads, so waiting must suspend the coroutine; if it blocked
    // a thread, four readers would use up the pool.
    constexpr int readers = 16;
    WorkerPool pool(4);
    RwLock<int> lock(42);
    auto all_in = make_close_signal();
    std::atomic<int> inside{0};
    std::atomic<int> saw_value{0};
    for (int r = 0; r < readers; ++r) {
        // The callable is passed uncalled, so co_spawn keeps the closure and its captured sender
        // and receiver alive while the coroutine runs.
        asio::co_spawn(
            pool.executor(),
            [&, receiver = all_in.receiver, sender = all_in.sender]() -> asio::awaitable<void> {
                // The guard lives in the coroutine frame, so the share is held across the wait
                // below and ends with the coroutine.
                auto guard = co_await lock.read();
                if (!guard) {
                    co_return;
                }
                if (**guard == 42) {
                    saw_value.fetch_add(1);
                }
                // fetch_add returns the old count, so only the sixteenth reader sees 15 + 1 == 16
                // and raises the signal, once.
                if (inside.fetch_add(1) + 1 == readers) {
                    (void)sender.raise();
                }
                (void)co_await receiver.wait();
            },
            asio::detached);
    }
    testing::join_within_guard(pool);
    EXPECT_EQ(inside.load(), readers);
    EXPECT_EQ(saw_value.load(), readers);
}

// Writers keep two fields equal, changing them one after the other with a pause between; readers
// on other threads must never see them differ. ThreadSanitizer checks the accesses too.
TEST(AsyncRwLock, WritersExcludeReadersAcrossThreads) {
    struct Pair {
        int a = 0;
        int b = 0;
    };
    constexpr int writers = 4;
    constexpr int writes = 50;
    constexpr int readers = 8;
    constexpr int reads = 100;
    WorkerPool pool(4);
    RwLock<Pair> lock;
    std::atomic<int> torn{0};
    for (int w = 0; w < writers; ++w) {
        asio::co_spawn(
            pool.executor(),
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < writes; ++i) {
                    // Scoped to one iteration, so the lock is released between writes and other
                    // coroutines can get in.
                    auto guard = co_await lock.write();
                    if (!guard) {
                        co_return;
                    }
                    ++(*guard)->a;
                    // The pair is unequal here, for instance a = 1 and b = 0, and the yield frees
                    // the thread while the guard stays held. A reader wrongly let in would see the
                    // difference.
                    co_await testing::yield_once();
                    ++(*guard)->b;
                }
            },
            asio::detached);
    }
    for (int r = 0; r < readers; ++r) {
        asio::co_spawn(
            pool.executor(),
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < reads; ++i) {
                    auto guard = co_await lock.read();
                    if (!guard) {
                        co_return;
                    }
                    // The two fields are read on either side of a yield, so a writer admitted in
                    // between would show up as torn.
                    int a = (*guard)->a;
                    co_await testing::yield_once();
                    if ((*guard)->b != a) {
                        torn.fetch_add(1);
                    }
                }
            },
            asio::detached);
    }
    testing::join_within_guard(pool);
    EXPECT_EQ(torn.load(), 0);
    auto guard = lock.try_read();
    ASSERT_TRUE(guard);
    // 4 writers with 50 writes each give 200; a lost increment or a writer that left early would
    // make the total smaller.
    EXPECT_EQ((*guard)->a, writers * writes);
    EXPECT_EQ((*guard)->b, writers * writes);
}

}  // namespace
}  // namespace talvik::runtime

#include "runtime/worker_pool.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "runtime/close_signal.hpp"
#include "runtime/mutex.hpp"
#include "runtime/queue.hpp"
#include "runtime/reply_slot.hpp"
#include "runtime_test_support.hpp"

namespace talvik::runtime {
namespace {

TEST(WorkerPool, RunsHandlersOnItsOwnThreadsAndJoinWaitsForThem) {
    constexpr int tasks = 200;
    std::atomic<int> ran{0};
    std::mutex ids_mutex;
    std::set<std::thread::id> ids;
    WorkerPool pool(3);
    EXPECT_EQ(pool.size(), 3u);
    for (int i = 0; i < tasks; ++i) {
        asio::post(pool.executor(), [&] {
            {
                std::lock_guard lock(ids_mutex);
                ids.insert(std::this_thread::get_id());
            }
            ran.fetch_add(1);
        });
    }
    testing::join_within_guard(pool);
    EXPECT_EQ(ran.load(), tasks);
    EXPECT_GE(ids.size(), 1u);
    EXPECT_LE(ids.size(), 3u);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPool, AtLeastOneWorker) {
    WorkerPool pool(0);
    EXPECT_EQ(pool.size(), 1u);
    std::atomic<bool> ran{false};
    asio::post(pool.executor(), [&] { ran = true; });
    testing::join_within_guard(pool);
    EXPECT_TRUE(ran);
}

TEST(WorkerPool, AStrayExceptionDoesNotStopTheWorker) {
    WorkerPool pool(1);
    std::atomic<bool> ran{false};
    asio::post(pool.executor(), [] { throw std::runtime_error("stray"); });
    asio::post(pool.executor(), [&] { ran = true; });
    testing::join_within_guard(pool);
    EXPECT_TRUE(ran);
}

// Lives in a coroutine frame and notes when the frame is torn down.
struct FrameProbe {
    explicit FrameProbe(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
    FrameProbe(std::atomic<int>& destroyed, std::atomic<int>& started) : destroyed_(destroyed) {
        started.fetch_add(1);
    }
    FrameProbe(const FrameProbe&) = delete;
    FrameProbe& operator=(const FrameProbe&) = delete;
    ~FrameProbe() { destroyed_.fetch_add(1); }
    std::atomic<int>& destroyed_;
};

asio::awaitable<void> wait_forever_on(Receiver<int> receiver, CloseReceiver closed,
                                      Mutex<int>& mutex, std::atomic<int>& destroyed,
                                      std::atomic<int>& started) {
    FrameProbe probe(destroyed, started);
    (void)co_await closed.wait();
    (void)co_await receiver.receive();
    (void)co_await mutex.lock();
}

// Coroutines still parked on the primitives when the pool goes are destroyed with it, although
// the primitives live on; touching the primitives afterwards is harmless.
TEST(WorkerPool, DestructionTearsDownCoroutinesStillWaiting) {
    std::atomic<int> destroyed{0};
    std::atomic<int> started{0};
    auto queue = make_bounded_queue<int>(1);
    auto signal = make_close_signal();
    auto slot = make_reply_slot<int>();
    Mutex<int> mutex(0);
    auto held = mutex.try_lock();
    {
        WorkerPool pool(2);
        // One waits on the close signal, the other on the reply; their frames own the only
        // receivers of the queue, the signal and the slot.
        asio::co_spawn(pool.executor(),
                       wait_forever_on(queue.receiver, signal.receiver, mutex, destroyed, started),
                       asio::detached);
        asio::co_spawn(
            pool.executor(),
            [](ReplyReceiver<int> receiver, std::atomic<int>& gone,
               std::atomic<int>& begun) -> asio::awaitable<void> {
                FrameProbe probe(gone, begun);
                (void)co_await receiver.receive();
            }(std::move(slot.receiver), destroyed, started),
            asio::detached);
        { auto gone = std::move(queue.receiver); }
        { auto gone = std::move(signal.receiver); }
        // A coroutine that has made its probe parks within the same handler, which a stopping
        // worker finishes before it returns.
        const auto guard = std::chrono::steady_clock::now() + testing::deadlock_guard;
        while (started.load() < 2 && std::chrono::steady_clock::now() < guard) {
            std::this_thread::yield();
        }
        ASSERT_EQ(started.load(), 2);
    }
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_TRUE(queue.sender.is_closed()) << "the torn-down frame released the last receiver";
    EXPECT_EQ(signal.sender.raise().error(), SignalError::no_listener);
    EXPECT_FALSE(slot.sender.send(1)) << "the torn-down frame released the reply receiver";
    held.reset();
    EXPECT_TRUE(mutex.try_lock());
}

// A waiter whose io_context is gone is skipped: an item goes to a receiver that will see it.
TEST(WorkerPool, ItemsAreNotHandedToWaitersOfAContextThatIsGone) {
    auto queue = make_bounded_queue<int>(1);
    {
        WorkerPool doomed(1);
        asio::co_spawn(
            doomed.executor(),
            [](Receiver<int> receiver) -> asio::awaitable<void> {
                (void)co_await receiver.receive();
            }(queue.receiver),
            asio::detached);
        // Let it park before the pool goes.
        testing::run_blocking(doomed.executor(), testing::yield_once());
        testing::run_blocking(doomed.executor(), testing::yield_once());
    }
    ASSERT_TRUE(queue.sender.try_send(5));
    EXPECT_EQ(queue.receiver.try_receive().value(), 5);
}

}  // namespace
}  // namespace talvik::runtime

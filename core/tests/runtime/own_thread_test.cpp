/*
 * Exercises run_on_own_thread, which lets a coroutine await a blocking call without occupying a
 * pool worker, and which takes a second function to interrupt that call. Gate plays the blocking
 * call: it notes that it was entered and stays inside until it is opened, by the test itself or by
 * the interrupting function.
 */
#include "runtime/own_thread.hpp"

#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "runtime/race.hpp"
#include "runtime/timeout.hpp"
#include "runtime/worker_pool.hpp"
#include "runtime_test_support.hpp"

namespace talvik::runtime {
namespace {

using namespace std::chrono_literals;
using testing::run_blocking;

// A call that blocks until it is released, as a library call blocked on a silent peer does.
class Gate {
  public:
    int wait() noexcept {
        std::unique_lock lock(mutex_);
        entered_ = true;
        // Both directions share one condition variable, so this wakes wait_until_entered() and
        // open() wakes wait().
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return 42;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // False if the call has not started within the guard time, so the test fails instead of
    // hanging.
    bool wait_until_entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testing::deadlock_guard, [this] { return entered_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

TEST(OwnThread, TheCallsResultIsReturnedWhileTheOnlyWorkerStaysFree) {
    // With a single worker, a call run on the pool itself would block everything else on it.
    WorkerPool pool(1);
    Gate gate;
    auto running = asio::co_spawn(
        pool.executor(), run_on_own_thread([&gate]() noexcept { return gate.wait(); }, [] {}),
        asio::use_future);
    ASSERT_TRUE(gate.wait_until_entered());
    // The one worker still runs other work while the call blocks.
    EXPECT_EQ(run_blocking(pool.executor(), []() -> asio::awaitable<int> { co_return 7; }()), 7);
    gate.open();
    // Waits with a limit first, because get() alone would block for as long as the call does.
    ASSERT_EQ(running.wait_for(testing::deadlock_guard), std::future_status::ready);
    auto result = running.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
}

TEST(OwnThread, CancelledWaitInterruptsTheCallAndEndsOnceItHasReturned) {
    WorkerPool pool(2);
    Gate gate;
    std::atomic<bool> interrupted{false};
    auto outcome = run_blocking(
        pool.executor(), with_timeout(run_on_own_thread([&gate]() noexcept { return gate.wait(); },
                                                        [&] {
                                                            // Set before the gate opens, so the flag is in place
                                                            // by the time the call can return. Nothing else in
                                                            // this test opens the gate.
                                                            interrupted = true;
                                                            gate.open();
                                                        }),
                                      50ms));
    // Cut short by the time limit, after the interruption let the call return.
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(interrupted);
}

}  // namespace
}  // namespace talvik::runtime

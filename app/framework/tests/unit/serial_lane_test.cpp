#include "framework/serial_lane.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/worker_pool.hpp"

namespace {

using talvik::framework::detail::SerialLane;

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Tasks posted by several threads, on a pool of several workers: each thread's tasks run in
// its order, never two at once.
TEST(SerialLane, TasksRunOneAtATimeInTheOrderTheyWerePosted) {
    talvik::runtime::WorkerPool pool(4);
    auto lane = SerialLane::create(pool.executor());
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    std::vector<std::pair<int, int>> ran;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                lane->post([&, t, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    ran.emplace_back(t, i);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    std::mutex done_mutex;
    bool finished = false;
    lane->post([&] {
        std::lock_guard lock(done_mutex);
        finished = true;
    });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(done_mutex);
        return finished;
    }));
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(threads * per_thread));
    std::vector<int> next(threads, 0);
    for (const auto& [t, i] : ran) {
        ASSERT_EQ(i, next[t]) << "thread " << t << "'s task " << i << " out of order";
        ++next[t];
    }
}

TEST(SerialLane, ATaskThatThrowsDoesNotStopTheLane) {
    talvik::runtime::WorkerPool pool(2);
    auto lane = SerialLane::create(pool.executor());
    std::atomic<int> after = 0;
    lane->post([] { throw std::runtime_error("handler failed"); });
    lane->post([&] { ++after; });
    lane->post([&] { ++after; });
    EXPECT_TRUE(wait_until([&] { return after == 2; }));
}

}  // namespace

#include "framework/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using talvik::framework::detail::MainQueue;

void run_until(const std::function<bool()>& done) {
    for (int i = 0; i < 100000 && !done(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

TEST(MainQueue, TasksFromEachThreadRunInTheirOrderOnTheLoopThread) {
    auto queue = MainQueue::create();
    std::mutex mutex;
    std::vector<std::pair<int, int>> ran;
    const auto loop_thread = std::this_thread::get_id();
    std::atomic<bool> off_thread{false};
    constexpr int per_thread = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                queue->post([&, t, i] {
                    if (std::this_thread::get_id() != loop_thread) {
                        off_thread = true;
                    }
                    std::lock_guard lock(mutex);
                    ran.emplace_back(t, i);
                });
            }
        });
    }
    for (auto& p : producers) {
        p.join();
    }
    run_until([&] {
        std::lock_guard lock(mutex);
        return ran.size() == 4 * per_thread;
    });
    ASSERT_EQ(ran.size(), 4u * per_thread);
    EXPECT_FALSE(off_thread);
    std::vector<int> next(4, 0);
    for (auto [t, i] : ran) {
        EXPECT_EQ(i, next[t]++) << "thread " << t;
    }
}

TEST(MainQueue, AThrowingTaskDoesNotStopTheOthers) {
    auto queue = MainQueue::create();
    int ran = 0;
    queue->post([] { throw 1; });
    queue->post([&] { ++ran; });
    run_until([&] { return ran == 1; });
    EXPECT_EQ(ran, 1);
}

TEST(MainQueue, ClosingDropsPendingTasksAndRefusesNewOnes) {
    auto queue = MainQueue::create();
    int ran = 0;
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> watch = witness;
    queue->post([&, witness] { ++ran; });
    witness.reset();
    queue->close();
    EXPECT_TRUE(watch.expired()) << "a dropped task is destroyed";
    EXPECT_FALSE(queue->post([&] { ++ran; }));
    for (int i = 0; i < 100; ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(ran, 0);
}

TEST(MainQueue, ADroppedTaskMayPostFromItsDestructor) {
    auto queue = MainQueue::create();
    struct PostsOnDestruction {
        std::shared_ptr<MainQueue> queue;
        ~PostsOnDestruction() {
            if (queue) {
                EXPECT_FALSE(queue->post([] {}));
            }
        }
    };
    auto holder = std::make_shared<PostsOnDestruction>();
    holder->queue = queue;
    queue->post([holder] {});
    holder.reset();
    queue->close();  // must not deadlock
}

}  // namespace

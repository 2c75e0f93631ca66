#include "framework/main_queue.hpp"

#include <glib.h>

#include <utility>

namespace talvik::framework::detail {

namespace {

// Tasks run per turn of the main loop before input and drawing get their chance again.
constexpr std::size_t tasks_per_turn = 256;

}  // namespace

std::shared_ptr<MainQueue> MainQueue::create() {
    return std::shared_ptr<MainQueue>(new MainQueue());
}

bool MainQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            tasks_.push_back(std::move(task));
            schedule_locked();
            return true;
        }
    }
    // Destroyed here, unlocked.
    Task dropped = std::move(task);
    return false;
}

void MainQueue::schedule_locked() {
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    // The source keeps the queue alive until it has run for the last time.
    auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, keep,
                    [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

int MainQueue::drain(void* data) {
    MainQueue& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
    for (std::size_t ran = 0; ran < tasks_per_turn; ++ran) {
        Task task;
        {
            std::lock_guard lock(self.mutex_);
            if (self.closed_ || self.tasks_.empty()) {
                self.scheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            task = std::move(self.tasks_.front());
            self.tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // An exception must not unwind through the C frames of the main loop; the task's
            // own answers (if any) are given by the destructors of what it held.
        }
    }
    return G_SOURCE_CONTINUE;
}

void MainQueue::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // Destroying a task may post again: refused now, and not under the lock.
    while (!dropped.empty()) {
        Task task = std::move(dropped.front());
        dropped.pop_front();
    }
}

bool MainQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace talvik::framework::detail

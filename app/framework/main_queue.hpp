#pragma once

// The one FIFO through which every GTK and WebKit call reaches the GTK thread. Tasks posted from
// any thread run on the GTK main loop in the order they were posted, so "write the clipboard,
// then emit the event" from one thread is seen in that order by the page and the desktop.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace talvik::framework::detail {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    using Task = std::move_only_function<void()>;

    static std::shared_ptr<MainQueue> create();

    // Queues the task. False once the queue is closed: the task is then destroyed unrun (outside
    // the queue's lock, so its destructor may post again).
    bool post(Task task);

    // GTK thread, after the main loop has ended: drops every pending task and refuses new ones.
    void close();

    bool closed() const;

  private:
    MainQueue() = default;
    static int drain(void* self);
    void schedule_locked();

    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace talvik::framework::detail

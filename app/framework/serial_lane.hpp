#pragma once

// Runs tasks on a worker pool one after the other, in the order they were posted, from any
// thread. The page's calls go through one: each is decoded and dispatched on the pool, off the
// GTK thread, and calls the page made one after the other (keys typed in a burst) must reach
// their handlers in that order.
//
// A task that throws does not stop the lane: the next task still runs. Tasks still queued when
// the pool's io_context goes are destroyed unrun, like anything else posted to it.

#include <asio/any_io_executor.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace talvik::framework::detail {

class SerialLane : public std::enable_shared_from_this<SerialLane> {
  public:
    static std::shared_ptr<SerialLane> create(asio::any_io_executor executor);

    void post(std::move_only_function<void()> task);

  private:
    explicit SerialLane(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    void run_next();
    void schedule_locked();

    const asio::any_io_executor executor_;
    std::mutex mutex_;
    std::deque<std::move_only_function<void()>> tasks_;
    bool scheduled_ = false;
};

}  // namespace talvik::framework::detail

#include "framework/serial_lane.hpp"

#include <asio/post.hpp>
#include <utility>

namespace talvik::framework::detail {

std::shared_ptr<SerialLane> SerialLane::create(asio::any_io_executor executor) {
    return std::shared_ptr<SerialLane>(new SerialLane(std::move(executor)));
}

void SerialLane::post(std::move_only_function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!scheduled_) {
        schedule_locked();
    }
}

void SerialLane::schedule_locked() {
    scheduled_ = true;
    asio::post(executor_, [self = shared_from_this()] { self->run_next(); });
}

void SerialLane::run_next() {
    std::move_only_function<void()> task;
    {
        std::lock_guard lock(mutex_);
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // One task per handler, and the next one scheduled even when this one throws.
    struct ScheduleNext {
        SerialLane& lane;
        ~ScheduleNext() {
            std::lock_guard lock(lane.mutex_);
            if (lane.tasks_.empty()) {
                lane.scheduled_ = false;
            } else {
                lane.schedule_locked();
            }
        }
    } next{*this};
    task();
}

}  // namespace talvik::framework::detail

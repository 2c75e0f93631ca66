#include "runtime/worker_pool.hpp"

#include <algorithm>
#include <exception>

namespace talvik::runtime {

namespace {

void run_worker(asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (...) {
            // Keep serving the other tasks; run() resumes where it was.
        }
    }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads)
    : context_(static_cast<int>(std::max<std::size_t>(threads, 1))),
      hold_(asio::make_work_guard(context_)) {
    const std::size_t count = std::max<std::size_t>(threads, 1);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        workers_.emplace_back([this] { run_worker(context_); });
    }
}

WorkerPool::~WorkerPool() {
    stop();
    join();
}

void WorkerPool::stop() {
    context_.stop();
}

void WorkerPool::join() {
    hold_.reset();
    for (auto& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

}  // namespace talvik::runtime

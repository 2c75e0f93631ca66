#pragma once

// An io_context run by a fixed number of worker threads, joined on destruction.
//
//   WorkerPool pool(4);
//   asio::co_spawn(pool.executor(), session_task(...), asio::detached);
//
// The pool keeps itself busy until it is stopped: run() does not return on the workers just
// because nothing is queued for a moment. Destruction stops the io_context and joins every
// worker; handlers that have not run are destroyed with the io_context. To let queued work finish
// first, call join() (which waits until the io_context runs out of work) before destruction.
//
// A worker that catches an exception escaping a handler logs nothing and keeps running: our own
// code returns errors as values, and a stray exception must not take the process down through
// std::terminate in a worker thread.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace talvik::runtime {

class WorkerPool {
  public:
    // At least one worker.
    explicit WorkerPool(std::size_t threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }
    std::size_t size() const { return workers_.size(); }

    // Asks every worker to return as soon as possible; pending handlers are not run.
    void stop();
    // Releases the pool's own hold on the io_context and waits until the workers have run out
    // of work and returned. Idempotent.
    void join();

  private:
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> hold_;
    std::vector<std::thread> workers_;
};

}  // namespace talvik::runtime

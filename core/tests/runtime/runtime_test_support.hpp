#pragma once

// Small helpers for the runtime tests. Waits here are deadlock guards only: a test that needs
// them to pass is broken; none of them measure time.

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/worker_pool.hpp"

namespace talvik::runtime::testing {

inline constexpr std::chrono::seconds deadlock_guard{20};

template <class T>
asio::awaitable<std::optional<T>> optional_result(asio::awaitable<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}

// Runs a coroutine on the executor and blocks the calling (non-worker) thread until it ends.
// (co_spawn needs a default-constructible result, hence the optional.)
template <class T, class Executor>
T run_blocking(const Executor& executor, asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T>) {
        (void)run_blocking(executor, [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
            co_await std::move(inner);
            co_return true;
        }(std::move(task)));
    } else {
        std::promise<std::optional<T>> promise;
        auto future = promise.get_future();
        asio::co_spawn(executor, optional_result(std::move(task)),
                       [&promise](std::exception_ptr error, std::optional<T> value) {
                           if (error) {
                               promise.set_exception(error);
                           } else {
                               promise.set_value(std::move(value));
                           }
                       });
        if (future.wait_for(deadlock_guard) != std::future_status::ready) {
            ADD_FAILURE() << "deadlock guard expired";
            std::terminate();
        }
        return std::move(*future.get());
    }
}

// Waits until the pool has run out of work. If that does not happen within the guard, the test
// fails and the pool is stopped, so a deadlock shows as a failure instead of a hung run.
inline void join_within_guard(WorkerPool& pool) {
    auto joined = std::async(std::launch::async, [&pool] { pool.join(); });
    if (joined.wait_for(deadlock_guard) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock guard expired: work still pending";
        pool.stop();
    }
    joined.wait();
}

// Gives up the thread for one turn of the executor, so other coroutines can run.
inline asio::awaitable<void> yield_once() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// The result of one asynchronous operation started with a callback, observed from a
// single-threaded io_context driven by the test.
template <class R>
struct Captured {
    std::optional<R> result;
    asio::cancellation_signal cancel;

    auto handler(asio::io_context& io) {
        return asio::bind_cancellation_slot(cancel.slot(), asio::bind_executor(io, [this](R value) {
                                                result.emplace(std::move(value));
                                            }));
    }
};

// Runs handlers until nothing is ready; the io_context is restarted for the next round.
inline void settle(asio::io_context& io) {
    io.restart();
    io.poll();
}

}  // namespace talvik::runtime::testing

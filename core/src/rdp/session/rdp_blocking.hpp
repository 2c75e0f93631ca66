#pragma once

// A session's thread runs its waits to their end, one at a time, on an io_context of its own.
// The RDP stack is driven by blocking calls on the same thread (its callbacks among them), so
// each wait is a step of its own rather than one long coroutine: no wait is ever started from
// inside another.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace talvik::rdp {

inline void block_on(asio::io_context& io, asio::awaitable<void> task) {
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr error) {
        failure = error;
        done = true;
    });
    auto hold = asio::make_work_guard(io);
    io.restart();
    while (!done) io.run_one();
    hold.reset();
    io.restart();
    io.poll();
    if (failure) std::rethrow_exception(failure);
}

namespace detail {

template <class T>
asio::awaitable<void> keep_result(asio::awaitable<T> task, std::optional<T>& result) {
    result.emplace(co_await std::move(task));
}

}  // namespace detail

// Values need not be default-constructible: the result is kept by a wrapper of its own.
template <class T>
T block_on(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> result;
    block_on(io, detail::keep_result(std::move(task), result));
    return std::move(*result);
}

}  // namespace talvik::rdp

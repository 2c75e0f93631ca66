#pragma once

// Awaits an operation with a time limit.
//
//   Result<Result<Answer, ReplyError>, TimeoutError> got =
//       co_await with_timeout(answer.receive(), std::chrono::seconds(120));
//
// The operation and a timer race (race.hpp); the loser is cancelled and awaited, so the
// operation is over when with_timeout returns. When the operation reports cancellation in its
// result (every primitive of this folder does) and had already finished as the timer fired, its
// result wins: a reply or an item that arrived at the last moment is returned, not lost. A time
// limit of zero or less still starts the operation and gives it one chance to finish. When the
// time is up, a cancelled operation's own result is dropped; to keep it (a send's item, say) use
// cancel_after() below.

#include <asio/awaitable.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <system_error>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "runtime/race.hpp"

namespace talvik::runtime {

enum class TimeoutError {
    timed_out,
};

namespace detail {

template <class Executor>
using SteadyTimer =
    asio::basic_waitable_timer<std::chrono::steady_clock,
                               asio::wait_traits<std::chrono::steady_clock>, Executor>;

template <class Executor>
asio::awaitable<void, Executor> expiry(SteadyTimer<Executor>& timer) {
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable_t<Executor>{}, ignored));
}

}  // namespace detail

template <class T, class Executor>
asio::awaitable<Result<T, TimeoutError>, Executor> with_deadline(
    asio::awaitable<T, Executor> op, std::chrono::steady_clock::time_point deadline) {
    detail::SteadyTimer<Executor> timer(co_await asio::this_coro::executor, deadline);
    auto outcome = co_await race(std::move(op), detail::expiry(timer));
    auto& done = std::get<0>(outcome.results);
    if (!done || (outcome.first != 0 && !detail::finished_anyway(done))) {
        co_return fail(TimeoutError::timed_out);
    }
    if constexpr (std::is_void_v<T>) {
        co_return Result<void, TimeoutError>();
    } else {
        co_return Result<T, TimeoutError>(std::move(*done));
    }
}

template <class T, class Executor>
asio::awaitable<Result<T, TimeoutError>, Executor> with_timeout(
    asio::awaitable<T, Executor> op, std::chrono::steady_clock::duration limit) {
    return with_deadline(std::move(op), std::chrono::steady_clock::now() + limit);
}

// Awaits an operation of this folder and cancels it once the time limit has passed; the result
// is the operation's own, so running out of time shows as its "cancelled" error. Unlike
// with_timeout nothing is dropped: a send cut short hands its item back in its SendError.
//
//   auto sent = co_await cancel_after(events.send(std::move(event)), std::chrono::seconds(5));
//   if (!sent && sent.error().reason == SendFailure::cancelled) { /* sent.error().item */ }
template <class T, class Executor>
requires ReportsCancellation<T> asio::awaitable<T, Executor> cancel_after(
    asio::awaitable<T, Executor> op, std::chrono::steady_clock::duration limit) {
    detail::SteadyTimer<Executor> timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await race(std::move(op), detail::expiry(timer));
    auto& done = std::get<0>(outcome.results);
    if (!done) {
        std::rethrow_exception(outcome.exceptions[0]);
    }
    co_return std::move(*done);
}

}  // namespace talvik::runtime

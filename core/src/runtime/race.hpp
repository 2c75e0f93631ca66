#pragma once

// "Whichever comes first" over several awaitables.
//
//   auto outcome = co_await race(commands.receive(), closed.wait());
//   if (auto& command = std::get<0>(outcome.results)) { ... }
//   if (auto& close = std::get<1>(outcome.results)) { ... }
//
// All operations start at once; when the first one completes, every other one is cancelled
// through its cancellation slot, and the race waits until all of them have finished, so nothing
// is still running (or still referring to the caller's objects) when it returns.
//
// race() tells which one came first (`first`) and keeps everything the branches returned: the
// first one's result, and each loser's. A loser of this folder's primitives returns either its
// "cancelled" error (having done nothing; a cancelled send hands its item back in it) or, when it
// had already finished as the winner came in, its real result: an item received by a losing
// receive() is handed over, not lost. Use `first` to learn who won, and look at a loser's result
// only to pick up what it finished or handed back. A void awaitable gives std::monostate.
//
// first_of() gives only the first result, as a std::variant; losers' results are dropped, so use
// it where dropping a result that raced in is harmless (timers, signals).
//
// The branches run on a strand of their own, made from the caller's executor: Asio's cancellation
// slots are not thread-safe, and the strand keeps each branch's completion and the cancellation
// of the others in one line even when the caller runs on a multi-threaded io_context.
//
// An exception thrown by the first branch is rethrown. Exceptions of losers (for example Asio's
// "operation aborted" when a cancelled coroutine awaits again) are not thrown; they are kept in
// `exceptions`, and such a loser has no result.

#include <array>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/cancellation.hpp"

namespace talvik::runtime {

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class... Ts>
struct RaceOutcome {
    std::size_t first = 0;
    std::tuple<std::optional<Ts>...> results;
    std::array<std::exception_ptr, sizeof...(Ts)> exceptions{};
};

namespace detail {

// Parallel groups need default-constructible results; an optional always is.
template <class T, class Executor>
asio::awaitable<std::optional<RaceValue<T>>, Executor> settle(asio::awaitable<T, Executor> op) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(op);
        co_return std::optional<std::monostate>(std::in_place);
    } else {
        co_return std::optional<T>(co_await std::move(op));
    }
}

template <class V>
bool finished_anyway(const std::optional<V>& result) {
    if constexpr (ReportsCancellation<V>) {
        return result.has_value() && !was_cancelled(*result);
    } else {
        return false;
    }
}

// Results may be move-constructible only, so they are emplaced, never assigned.
template <std::size_t I, class Outcome, class All>
void keep_result(Outcome& outcome, All& all) {
    auto& error = std::get<1 + 2 * I>(all);
    auto& result = std::get<2 + 2 * I>(all);
    if (error) {
        if (outcome.first == I) {
            std::rethrow_exception(error);
        }
        outcome.exceptions[I] = error;
        return;
    }
    if (result) {
        std::get<I>(outcome.results).emplace(std::move(*result));
    }
}

template <class Outcome, class All, std::size_t... I>
Outcome collect(All& all, std::index_sequence<I...>) {
    Outcome outcome;
    outcome.first = std::get<0>(all)[0];
    (keep_result<I>(outcome, all), ...);
    return outcome;
}

template <class Variant, class Outcome, std::size_t... I>
Variant pick_first(Outcome& outcome, std::index_sequence<I...>) {
    std::optional<Variant> picked;
    ((outcome.first == I &&
      (picked.emplace(std::in_place_index<I>, std::move(*std::get<I>(outcome.results))), true)) ||
     ...);
    return std::move(*picked);
}

// What a parallel group of settle()d branches completes with: which branch came first, then each
// branch's exception and result.
template <class... Ts>
using GroupResults =
    decltype(std::tuple_cat(std::tuple<std::array<std::size_t, sizeof...(Ts)>>{},
                            std::tuple<std::exception_ptr, std::optional<RaceValue<Ts>>>{}...));

// Runs on `strand`: starts every branch there and waits for the first.
template <class... Ts, class Executor>
asio::awaitable<GroupResults<Ts...>, Executor> wait_for_first(
    asio::strand<Executor> strand, asio::awaitable<Ts, Executor>... ops) {
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(strand, settle(std::move(ops)), asio::experimental::deferred)...);
    co_return co_await group.async_wait(asio::experimental::wait_for_one(),
                                        asio::use_awaitable_t<Executor>{});
}

}  // namespace detail

template <class... Ts, class Executor>
asio::awaitable<RaceOutcome<RaceValue<Ts>...>, Executor> race(
    asio::awaitable<Ts, Executor>... ops) {
    static_assert(sizeof...(Ts) >= 1, "a race needs at least one operation");
    auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    // The group is started from the strand too: started from the caller's thread, a branch
    // that finished at once would cancel the others from the strand while their start-up on
    // the caller's thread still reads their cancellation state (a data race inside Asio).
    // Named, not a temporary of the co_await expression: g++ 12 mishandles temporaries with
    // destructors that live across a suspension.
    auto started =
        asio::co_spawn(Executor(strand), detail::wait_for_first(strand, std::move(ops)...),
                       asio::use_awaitable_t<Executor>{});
    auto all = co_await std::move(started);
    co_return detail::collect<RaceOutcome<RaceValue<Ts>...>>(all, std::index_sequence_for<Ts...>{});
}

template <class... Ts, class Executor>
asio::awaitable<std::variant<RaceValue<Ts>...>, Executor> first_of(
    asio::awaitable<Ts, Executor>... ops) {
    auto outcome = co_await race(std::move(ops)...);
    co_return detail::pick_first<std::variant<RaceValue<Ts>...>>(outcome,
                                                                 std::index_sequence_for<Ts...>{});
}

}  // namespace talvik::runtime

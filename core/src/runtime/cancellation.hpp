#pragma once

// How a combinator tells an operation that finished from one that gave up because it was
// cancelled. Every error type of this folder has an is_cancellation(error) overload, found by
// argument-dependent lookup; an awaitable whose result is a Result<T, E> with such an E
// "reports cancellation". For those, a race can keep the result of a loser that had already
// finished when the winner came in (a received item, a delivered reply), instead of dropping it.

#include <concepts>
#include <type_traits>

#include "common/result.hpp"

namespace talvik::runtime {

template <class E>
concept CancellationError = requires(const E& error) {
    { is_cancellation(error) } -> std::convertible_to<bool>;
};

template <class T>
struct reports_cancellation_trait : std::false_type {};
template <class V, class E>
requires CancellationError<E>
struct reports_cancellation_trait<Result<V, E>> : std::true_type {
};

template <class T>
concept ReportsCancellation = reports_cancellation_trait<T>::value;

// True when the result says the operation was cancelled before it did anything.
template <ReportsCancellation T>
bool was_cancelled(const T& result) {
    return !result.has_value() && is_cancellation(result.error());
}

}  // namespace talvik::runtime

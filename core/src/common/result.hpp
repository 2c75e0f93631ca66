#pragma once

// Results as values. Every fallible operation returns Result<T, E> with the error type of its
// own subsystem; nothing throws across a module boundary.
//
// With g++ this is std::expected. The fuzzing build compiles the same sources with clang 14,
// whose view of libstdc++ 12 has no <expected> (it needs conditionally trivial destructors),
// so there a small stand-in with the subset of the interface we use takes its place.

#include <utility>

#if __has_include(<expected>)
#include <expected>
#endif

#if defined(__cpp_lib_expected)

namespace talvik {
template <class T, class E>
using Result = std::expected<T, E>;
template <class E>
using Failure = std::unexpected<E>;
}  // namespace talvik

#else

#include <cassert>
#include <type_traits>
#include <variant>

namespace talvik {

template <class E>
class Failure {
public:
    explicit Failure(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};
template <class E>
Failure(E) -> Failure<E>;

template <class T, class E>
class Result {
public:
    using value_type = T;
    using error_type = E;

    template <class U = T>
        requires std::is_constructible_v<T, U&&>
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    Result(Failure<G> failure) : state_(std::in_place_index<1>, std::move(failure).error()) {}
    Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }
    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> state_;
};

template <class E>
class Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G>
    Result(Failure<G> failure) : error_(std::move(failure).error()), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(!failed_); }
    void operator*() const {}
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_{};
    bool failed_ = false;
};

}  // namespace talvik

#endif

namespace talvik {
// fail(e) reads better than Failure{e} at a return statement.
template <class E>
auto fail(E&& error) {
    return Failure<std::decay_t<E>>(std::forward<E>(error));
}
}  // namespace talvik

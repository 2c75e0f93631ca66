#pragma once

// An asynchronous mutex that owns the value it guards, with waiters served first come, first
// served.
//
//   Mutex<std::map<std::string, Handle>> sessions;
//   auto guard = co_await sessions.lock();          // Result<MutexGuard<...>, LockError>
//   if (guard) (*guard)->emplace(id, handle);       // unlocked when the guard goes
//
// - Waiting never blocks a thread; the waiter is resumed through its own executor.
// - The lock is handed straight from the releasing guard to the longest waiter, so try_lock()
//   fails while anyone waits, and nobody overtakes a waiter.
// - Cancelling a wait removes the waiter and ends it with LockError::cancelled; if the lock was
//   granted first, the wait ends with the guard instead (the caller owns it, nothing leaks).
// - The value lives as long as the mutex or any guard, so a guard may outlive the Mutex object.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/result.hpp"
#include "runtime/detail/wait_list.hpp"
#include "runtime/lock_error.hpp"

namespace talvik::runtime {

template <class T>
class MutexGuard;

namespace detail {

template <class T>
class MutexCore : public std::enable_shared_from_this<MutexCore<T>> {
  public:
    using Outcome = Result<MutexGuard<T>, LockError>;
    using List = WaitList<Outcome>;

    template <class... Args>
    explicit MutexCore(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    T& value() { return value_; }

    bool try_acquire() {
        std::lock_guard lock(mutex_);
        if (locked_) {
            return false;
        }
        locked_ = true;
        return true;
    }

    void release() {
        std::unique_lock lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        auto next = waiters_.pop_front();
        lock.unlock();
        next->parked->complete(MutexGuard<T>(this->shared_from_this()));
    }

    void enqueue(typename List::Pointer node) {
        std::unique_lock lock(mutex_);
        if (locked_) {
            waiters_.push(std::move(node));
            return;
        }
        locked_ = true;
        lock.unlock();
        node->parked->complete(MutexGuard<T>(this->shared_from_this()));
    }

    void cancel(const typename List::Pointer& node) {
        std::unique_lock lock(mutex_);
        if (!waiters_.remove(node)) {
            return;
        }
        lock.unlock();
        node->parked->complete(fail(LockError::cancelled));
    }

  private:
    std::mutex mutex_;
    bool locked_ = false;
    List waiters_;
    T value_;
};

}  // namespace detail

template <class T>
class MutexGuard {
  public:
    MutexGuard(MutexGuard&& other) noexcept = default;
    MutexGuard& operator=(MutexGuard&& other) noexcept {
        if (this != &other) {
            unlock();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
    ~MutexGuard() { unlock(); }

    T& operator*() const { return core_->value(); }
    T* operator->() const { return &core_->value(); }

    // Releases the lock before the guard goes; the guard is empty afterwards.
    void unlock() {
        if (core_) {
            std::exchange(core_, nullptr)->release();
        }
    }
    bool owns_lock() const { return core_ != nullptr; }

  private:
    friend class detail::MutexCore<T>;
    template <class U>
    friend class Mutex;

    explicit MutexGuard(std::shared_ptr<detail::MutexCore<T>> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::MutexCore<T>> core_;
};

template <class T = std::monostate>
class Mutex {
  public:
    using Outcome = Result<MutexGuard<T>, LockError>;

    template <class... Args>
    requires std::is_constructible_v<T, Args...>
    explicit Mutex(Args&&... args)
        : core_(
              std::make_shared<detail::MutexCore<T>>(std::in_place, std::forward<Args>(args)...)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    template <class Token = asio::use_awaitable_t<>>
    auto async_lock(Token&& token = {}) {
        return asio::async_initiate<Token, void(Outcome)>(
            [core = core_](auto handler) { detail::start_wait<Outcome>(core, std::move(handler)); },
            token);
    }

    asio::awaitable<Outcome> lock() { return async_lock(asio::use_awaitable); }

    // Takes the lock only if it is free and nobody waits for it.
    std::optional<MutexGuard<T>> try_lock() {
        if (!core_->try_acquire()) {
            return std::nullopt;
        }
        return MutexGuard<T>(core_);
    }

  private:
    std::shared_ptr<detail::MutexCore<T>> core_;
};

}  // namespace talvik::runtime

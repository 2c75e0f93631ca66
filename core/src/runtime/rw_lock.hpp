#pragma once

// An asynchronous read-write lock that owns the value it guards. Readers share it, a writer
// holds it alone, and waiters are served strictly in arrival order: a reader that arrives while a
// writer waits queues behind that writer, so a stream of readers cannot starve writers. When the
// lock is released, the longest waiter is granted it, together with every reader directly behind
// it if it is a reader.
//
//   RwLock<std::vector<HostProfile>> hosts;
//   auto read = co_await hosts.read();     // Result<ReadGuard<...>, LockError>; const access
//   auto write = co_await hosts.write();   // Result<WriteGuard<...>, LockError>; exclusive
//
// Cancelling a wait removes the waiter (LockError::cancelled) and lets those behind it move up,
// so readers queued behind a cancelled writer are granted at once when only readers hold it.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "runtime/detail/wait_list.hpp"
#include "runtime/lock_error.hpp"

namespace talvik::runtime {

template <class T>
class ReadGuard;
template <class T>
class WriteGuard;

namespace detail {

template <class T>
class RwLockCore : public std::enable_shared_from_this<RwLockCore<T>> {
  public:
    using ReadOutcome = Result<ReadGuard<T>, LockError>;
    using WriteOutcome = Result<WriteGuard<T>, LockError>;
    // Each waiter carries its arrival number, so the two queues together keep arrival order.
    using Readers = WaitList<ReadOutcome, std::uint64_t>;
    using Writers = WaitList<WriteOutcome, std::uint64_t>;

    template <class... Args>
    explicit RwLockCore(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    T& value() { return value_; }

    bool try_read() {
        std::lock_guard lock(mutex_);
        if (writing_ || !readers_waiting_.empty() || !writers_waiting_.empty()) {
            return false;
        }
        ++reading_;
        return true;
    }

    bool try_write() {
        std::lock_guard lock(mutex_);
        if (writing_ || reading_ > 0 || !readers_waiting_.empty() || !writers_waiting_.empty()) {
            return false;
        }
        writing_ = true;
        return true;
    }

    void release_read() {
        std::unique_lock lock(mutex_);
        --reading_;
        grant(lock);
    }

    void release_write() {
        std::unique_lock lock(mutex_);
        writing_ = false;
        grant(lock);
    }

    void enqueue(typename Readers::Pointer node) {
        std::unique_lock lock(mutex_);
        node->payload = next_ticket_++;
        readers_waiting_.push(std::move(node));
        grant(lock);
    }

    void enqueue(typename Writers::Pointer node) {
        std::unique_lock lock(mutex_);
        node->payload = next_ticket_++;
        writers_waiting_.push(std::move(node));
        grant(lock);
    }

    void cancel(const typename Readers::Pointer& node) {
        std::unique_lock lock(mutex_);
        if (!readers_waiting_.remove(node)) {
            return;
        }
        grant(lock);
        node->parked->complete(fail(LockError::cancelled));
    }

    void cancel(const typename Writers::Pointer& node) {
        std::unique_lock lock(mutex_);
        if (!writers_waiting_.remove(node)) {
            return;
        }
        grant(lock);
        node->parked->complete(fail(LockError::cancelled));
    }

  private:
    bool reader_is_next() {
        if (readers_waiting_.empty()) {
            return false;
        }
        return writers_waiting_.empty() ||
               readers_waiting_.front_payload() < writers_waiting_.front_payload();
    }

    // Grants the lock to the head of the queue for as long as it can be granted; unlocks and
    // then completes the granted waiters.
    void grant(std::unique_lock<std::mutex>& lock) {
        std::vector<typename Readers::Pointer> readers;
        typename Writers::Pointer writer;
        while (!writing_) {
            if (reader_is_next()) {
                ++reading_;
                readers.push_back(readers_waiting_.pop_front());
            } else if (!writers_waiting_.empty() && reading_ == 0) {
                writing_ = true;
                writer = writers_waiting_.pop_front();
            } else {
                break;
            }
        }
        lock.unlock();
        auto self = this->shared_from_this();
        for (auto& node : readers) {
            node->parked->complete(ReadGuard<T>(self));
        }
        if (writer) {
            writer->parked->complete(WriteGuard<T>(self));
        }
    }

    std::mutex mutex_;
    std::size_t reading_ = 0;
    bool writing_ = false;
    std::uint64_t next_ticket_ = 0;
    Readers readers_waiting_;
    Writers writers_waiting_;
    T value_;
};

}  // namespace detail

template <class T>
class ReadGuard {
  public:
    ReadGuard(ReadGuard&& other) noexcept = default;
    ReadGuard& operator=(ReadGuard&& other) noexcept {
        if (this != &other) {
            unlock();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ~ReadGuard() { unlock(); }

    const T& operator*() const { return core_->value(); }
    const T* operator->() const { return &core_->value(); }

    void unlock() {
        if (core_) {
            std::exchange(core_, nullptr)->release_read();
        }
    }
    bool owns_lock() const { return core_ != nullptr; }

  private:
    friend class detail::RwLockCore<T>;
    template <class U>
    friend class RwLock;

    explicit ReadGuard(std::shared_ptr<detail::RwLockCore<T>> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::RwLockCore<T>> core_;
};

template <class T>
class WriteGuard {
  public:
    WriteGuard(WriteGuard&& other) noexcept = default;
    WriteGuard& operator=(WriteGuard&& other) noexcept {
        if (this != &other) {
            unlock();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    ~WriteGuard() { unlock(); }

    T& operator*() const { return core_->value(); }
    T* operator->() const { return &core_->value(); }

    void unlock() {
        if (core_) {
            std::exchange(core_, nullptr)->release_write();
        }
    }
    bool owns_lock() const { return core_ != nullptr; }

  private:
    friend class detail::RwLockCore<T>;
    template <class U>
    friend class RwLock;

    explicit WriteGuard(std::shared_ptr<detail::RwLockCore<T>> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::RwLockCore<T>> core_;
};

template <class T>
class RwLock {
  public:
    using ReadOutcome = Result<ReadGuard<T>, LockError>;
    using WriteOutcome = Result<WriteGuard<T>, LockError>;

    template <class... Args>
    requires std::is_constructible_v<T, Args...>
    explicit RwLock(Args&&... args)
        : core_(std::make_shared<detail::RwLockCore<T>>(std::in_place,
                                                        std::forward<Args>(args)...)) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    template <class Token = asio::use_awaitable_t<>>
    auto async_read(Token&& token = {}) {
        return asio::async_initiate<Token, void(ReadOutcome)>(
            [core = core_](auto handler) {
                detail::start_wait<ReadOutcome, std::uint64_t>(core, std::move(handler),
                                                               [](auto&) {});
            },
            token);
    }

    template <class Token = asio::use_awaitable_t<>>
    auto async_write(Token&& token = {}) {
        return asio::async_initiate<Token, void(WriteOutcome)>(
            [core = core_](auto handler) {
                detail::start_wait<WriteOutcome, std::uint64_t>(core, std::move(handler),
                                                                [](auto&) {});
            },
            token);
    }

    asio::awaitable<ReadOutcome> read() { return async_read(asio::use_awaitable); }
    asio::awaitable<WriteOutcome> write() { return async_write(asio::use_awaitable); }

    // Succeed only when the lock can be granted and nobody waits for it.
    std::optional<ReadGuard<T>> try_read() {
        if (!core_->try_read()) {
            return std::nullopt;
        }
        return ReadGuard<T>(core_);
    }
    std::optional<WriteGuard<T>> try_write() {
        if (!core_->try_write()) {
            return std::nullopt;
        }
        return WriteGuard<T>(core_);
    }

  private:
    std::shared_ptr<detail::RwLockCore<T>> core_;
};

}  // namespace talvik::runtime

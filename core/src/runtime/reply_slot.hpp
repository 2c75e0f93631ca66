#pragma once

// A one-shot reply slot: one side delivers a single value, the other side awaits it.
//
//   auto [reply, answer] = make_reply_slot<Answer>();
//   // hand `reply` to whoever will answer, then:
//   Result<Answer, ReplyError> got = co_await answer.receive();
//
// - ReplySender<T>::send(value) delivers once; the sender is spent afterwards. When the receiving
//   end is already gone the value comes back in the failure, so a caller holding a secret can
//   wipe it.
// - Releasing the sender without sending wakes the receiver with ReplyError::sender_dropped.
// - A cancelled receive() ends with ReplyError::cancelled and leaves the slot as it was: a value
//   delivered later stays in the slot for the next receive() or try_receive().
// - Releasing the receiver destroys a value that was delivered but never taken.
// Both ends may be used from any thread.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.hpp"
#include "runtime/detail/wait_list.hpp"

namespace talvik::runtime {

enum class ReplyError {
    // The sending end was released without a reply, or the reply was already taken: no value
    // will ever arrive.
    sender_dropped,
    // The wait was cancelled; the slot is unchanged.
    cancelled,
    // try_receive() only: no reply yet, but one may still come.
    empty,
};

constexpr bool is_cancellation(ReplyError error) {
    return error == ReplyError::cancelled;
}

namespace detail {

template <class T>
class ReplyCore : public std::enable_shared_from_this<ReplyCore<T>> {
  public:
    using Outcome = Result<T, ReplyError>;
    using List = WaitList<Outcome>;

    Result<void, T> deliver(T value) {
        std::unique_lock lock(mutex_);
        sender_alive_ = false;
        if (!receiver_alive_) {
            lock.unlock();
            return fail(std::move(value));
        }
        if (waiters_.empty()) {
            value_.emplace(std::move(value));
            return {};
        }
        auto first = waiters_.pop_front();
        auto others = waiters_.take_all();
        lock.unlock();
        first->parked->complete(std::move(value));
        for (auto& node : others) {
            node->parked->complete(fail(ReplyError::sender_dropped));
        }
        return {};
    }

    void drop_sender() {
        std::unique_lock lock(mutex_);
        if (!sender_alive_) {
            return;
        }
        sender_alive_ = false;
        auto waiting = waiters_.take_all();
        lock.unlock();
        for (auto& node : waiting) {
            node->parked->complete(fail(ReplyError::sender_dropped));
        }
    }

    void drop_receiver() {
        std::unique_lock lock(mutex_);
        receiver_alive_ = false;
        // Destroyed after the lock is released: a value may own anything, another primitive too.
        [[maybe_unused]] std::optional<T> unclaimed = std::exchange(value_, std::nullopt);
        auto waiting = waiters_.take_all();
        lock.unlock();
        for (auto& node : waiting) {
            node->parked->complete(fail(ReplyError::sender_dropped));
        }
    }

    bool receiver_alive() const {
        std::lock_guard lock(mutex_);
        return receiver_alive_;
    }

    Outcome try_take() {
        std::unique_lock lock(mutex_);
        return take_locked();
    }

    void enqueue(typename List::Pointer node) {
        std::unique_lock lock(mutex_);
        if (!value_ && sender_alive_) {
            waiters_.push(std::move(node));
            return;
        }
        Outcome outcome = take_locked();
        lock.unlock();
        node->parked->complete(std::move(outcome));
    }

    void cancel(const typename List::Pointer& node) {
        std::unique_lock lock(mutex_);
        if (!waiters_.remove(node)) {
            return;
        }
        lock.unlock();
        node->parked->complete(fail(ReplyError::cancelled));
    }

  private:
    Outcome take_locked() {
        if (value_) {
            Outcome outcome(std::move(*value_));
            value_.reset();
            return outcome;
        }
        return fail(sender_alive_ ? ReplyError::empty : ReplyError::sender_dropped);
    }

    mutable std::mutex mutex_;
    std::optional<T> value_;
    bool sender_alive_ = true;
    bool receiver_alive_ = true;
    List waiters_;
};

}  // namespace detail

template <class T>
struct ReplySlot;
template <class T>
ReplySlot<T> make_reply_slot();

template <class T>
class ReplySender {
  public:
    ReplySender(ReplySender&& other) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { release(); }

    // Delivers the reply; the sender is spent afterwards, whatever the outcome. Fails, handing
    // the value back, when the receiving end is gone or this sender was already used.
    Result<void, T> send(T value) {
        if (!core_) {
            return fail(std::move(value));
        }
        return std::exchange(core_, nullptr)->deliver(std::move(value));
    }

    // False once send() could no longer deliver: the receiving end is gone or this sender is spent.
    bool can_deliver() const { return core_ && core_->receiver_alive(); }

  private:
    template <class U>
    friend ReplySlot<U> make_reply_slot();

    explicit ReplySender(std::shared_ptr<detail::ReplyCore<T>> core) : core_(std::move(core)) {}

    void release() {
        if (core_) {
            std::exchange(core_, nullptr)->drop_sender();
        }
    }

    std::shared_ptr<detail::ReplyCore<T>> core_;
};

template <class T>
class ReplyReceiver {
  public:
    using Outcome = Result<T, ReplyError>;

    ReplyReceiver(ReplyReceiver&& other) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ReplyReceiver(const ReplyReceiver&) = delete;
    ReplyReceiver& operator=(const ReplyReceiver&) = delete;
    ~ReplyReceiver() { release(); }

    // Waits for the reply. Completes with the value, with sender_dropped, or with cancelled.
    template <class Token = asio::use_awaitable_t<>>
    auto async_receive(Token&& token = {}) {
        return asio::async_initiate<Token, void(Outcome)>(
            [core = core_](auto handler) {
                if (!core) {
                    detail::complete_now(std::move(handler),
                                         Outcome(fail(ReplyError::sender_dropped)));
                    return;
                }
                detail::start_wait<Outcome>(core, std::move(handler));
            },
            token);
    }

    asio::awaitable<Outcome> receive() { return async_receive(asio::use_awaitable); }

    // Takes the reply if it is there; empty when it may still come.
    Outcome try_receive() {
        return core_ ? core_->try_take() : Outcome(fail(ReplyError::sender_dropped));
    }

  private:
    template <class U>
    friend ReplySlot<U> make_reply_slot();

    explicit ReplyReceiver(std::shared_ptr<detail::ReplyCore<T>> core) : core_(std::move(core)) {}

    void release() {
        if (core_) {
            std::exchange(core_, nullptr)->drop_receiver();
        }
    }

    std::shared_ptr<detail::ReplyCore<T>> core_;
};

template <class T>
struct ReplySlot {
    ReplySender<T> sender;
    ReplyReceiver<T> receiver;
};

template <class T>
ReplySlot<T> make_reply_slot() {
    auto core = std::make_shared<detail::ReplyCore<T>>();
    return ReplySlot<T>{ReplySender<T>(core), ReplyReceiver<T>(core)};
}

}  // namespace talvik::runtime

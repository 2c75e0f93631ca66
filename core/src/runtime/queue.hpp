#pragma once

// A bounded multi-producer, multi-consumer queue.
//
//   auto [commands, inbox] = make_bounded_queue<Command>(32);
//   co_await commands.send(Command{...});     // Result<void, SendError<Command>>
//   auto next = co_await inbox.receive();     // Result<Command, ReceiveError>
//
// Ends:
// - Sender<T>: copyable; the queue counts them. When the last one goes, receivers drain what is
//   buffered and then see ReceiveError::closed.
// - Receiver<T>: copyable and counted too. When the last one goes, the queue is closed: buffered
//   items are destroyed, waiting senders wake with SendFailure::closed (their item handed back)
//   and every later send fails the same way. Receiver::close() closes the queue for senders in
//   the same way but keeps what is buffered for the receivers to drain.
// - WeakSender<T>: does not keep the queue open; upgrade() gives a Sender while one still exists.
//
// Behaviour:
// - send() waits while the queue is full. Waiting senders are served in arrival order, and a
//   try_send() never overtakes them, so items of one producer arrive in the order it sent them.
// - send_within(depth, item) waits, in the same line, until fewer than `depth` items are
//   buffered: a producer that keeps the queue shallow for itself, while the others may still
//   fill it to its capacity.
// - receive() takes the oldest item; it waits while the queue is empty and senders remain.
// - Every failed send hands its item back in SendError::item: nothing is lost silently.
// - Cancelling a wait (through its cancellation slot) removes the waiter: a cancelled send has
//   not queued its item and returns it (SendFailure::cancelled); a cancelled receive has taken
//   nothing (ReceiveError::cancelled). A wait that completed just before the cancellation ends
//   with its real result instead; race() and with_timeout() keep such results.
// - Capacity is at least one item (a capacity of zero is taken as one).
// All ends may be used from any thread; waiters resume through their own executors.

#include <algorithm>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.hpp"
#include "runtime/detail/wait_list.hpp"
#include "runtime/resume.hpp"

namespace talvik::runtime {

enum class SendFailure {
    // Every receiver is gone, or the queue was closed by a receiver.
    closed,
    // try_send() only: no room.
    full,
    // The wait for room was cancelled; the item was not queued.
    cancelled,
};

template <class T>
struct SendError {
    SendFailure reason;
    // The item that was not queued.
    T item;
};

template <class T>
bool is_cancellation(const SendError<T>& error) {
    return error.reason == SendFailure::cancelled;
}

enum class ReceiveError {
    // Every sender is gone (or the queue was closed) and nothing is left in it.
    closed,
    // try_receive() only: nothing buffered right now.
    empty,
    // The wait was cancelled; nothing was taken.
    cancelled,
};

constexpr bool is_cancellation(ReceiveError error) {
    return error == ReceiveError::cancelled;
}

namespace detail {

// What a waiting sender holds: its item, and how deep the queue may be for it to go in.
template <class T>
struct Offer {
    std::optional<T> item;
    std::size_t depth = static_cast<std::size_t>(-1);
};

template <class T>
class QueueCore : public std::enable_shared_from_this<QueueCore<T>> {
  public:
    using SendOutcome = Result<void, SendError<T>>;
    using ReceiveOutcome = Result<T, ReceiveError>;
    using Senders = WaitList<SendOutcome, Offer<T>>;
    using Receivers = WaitList<ReceiveOutcome>;

    explicit QueueCore(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

    std::size_t capacity() const { return capacity_; }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return buffer_.size();
    }

    bool closed_for_senders() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    // For WeakSender::upgrade: a new sender only while the queue still has one.
    bool try_add_sender() {
        std::lock_guard lock(mutex_);
        if (senders_ == 0) {
            return false;
        }
        ++senders_;
        return true;
    }

    void drop_sender() {
        std::unique_lock lock(mutex_);
        if (--senders_ > 0) {
            return;
        }
        // Receivers only wait on an empty buffer, so there is nothing left for them.
        auto waiting = receivers_waiting_.take_all();
        lock.unlock();
        for (auto& node : waiting) {
            node->parked->complete(fail(ReceiveError::closed));
        }
    }

    void add_receiver() {
        std::lock_guard lock(mutex_);
        ++receivers_;
    }

    void drop_receiver() {
        std::unique_lock lock(mutex_);
        if (--receivers_ > 0) {
            return;
        }
        closed_ = true;
        std::deque<T> unreachable;
        unreachable.swap(buffer_);
        auto waiting = senders_waiting_.take_all();
        // A receive started through a receiver that is gone now (callback tokens allow that).
        auto orphaned = receivers_waiting_.take_all();
        lock.unlock();
        refuse(waiting);
        for (auto& node : orphaned) {
            node->parked->complete(fail(ReceiveError::closed));
        }
    }

    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        auto waiting = senders_waiting_.take_all();
        // Receivers wait only on an empty buffer; with senders shut out nothing more will come.
        auto idle = receivers_waiting_.take_all();
        lock.unlock();
        refuse(waiting);
        for (auto& node : idle) {
            node->parked->complete(fail(ReceiveError::closed));
        }
    }

    SendOutcome try_send(T item, std::size_t depth, Resume resume) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            return fail(SendError<T>{SendFailure::closed, std::move(item)});
        }
        if (!receivers_waiting_.empty()) {
            auto receiver = receivers_waiting_.pop_front();
            lock.unlock();
            receiver->parked->complete(std::move(item), resume);
            return {};
        }
        if (senders_waiting_.empty() && buffer_.size() < limit(depth)) {
            buffer_.push_back(std::move(item));
            return {};
        }
        return fail(SendError<T>{SendFailure::full, std::move(item)});
    }

    // A parked send: queues its item or waits for room.
    void enqueue(typename Senders::Pointer node) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            node->parked->complete(fail(SendError<T>{SendFailure::closed, take(*node)}));
            return;
        }
        if (!receivers_waiting_.empty()) {
            auto receiver = receivers_waiting_.pop_front();
            lock.unlock();
            receiver->parked->complete(take(*node));
            node->parked->complete({});
            return;
        }
        if (senders_waiting_.empty() && buffer_.size() < limit(node->payload.depth)) {
            buffer_.push_back(take(*node));
            lock.unlock();
            node->parked->complete({});
            return;
        }
        senders_waiting_.push(std::move(node));
    }

    ReceiveOutcome try_receive() {
        std::unique_lock lock(mutex_);
        if (buffer_.empty()) {
            return fail(ended() ? ReceiveError::closed : ReceiveError::empty);
        }
        return pop_locked(lock);
    }

    // A parked receive: takes the oldest item or waits for one.
    void enqueue(typename Receivers::Pointer node) {
        std::unique_lock lock(mutex_);
        if (buffer_.empty()) {
            if (!ended()) {
                receivers_waiting_.push(std::move(node));
                return;
            }
            lock.unlock();
            node->parked->complete(fail(ReceiveError::closed));
            return;
        }
        node->parked->complete(pop_locked(lock));
    }

    void cancel(const typename Senders::Pointer& node) {
        std::unique_lock lock(mutex_);
        if (!senders_waiting_.remove(node)) {
            return;
        }
        lock.unlock();
        node->parked->complete(fail(SendError<T>{SendFailure::cancelled, take(*node)}));
    }

    void cancel(const typename Receivers::Pointer& node) {
        std::unique_lock lock(mutex_);
        if (!receivers_waiting_.remove(node)) {
            return;
        }
        lock.unlock();
        node->parked->complete(fail(ReceiveError::cancelled));
    }

  private:
    static T take(typename Senders::Node& node) {
        return std::move(*std::exchange(node.payload.item, std::nullopt));
    }

    // How many items may be buffered for a send of that depth to go in.
    std::size_t limit(std::size_t depth) const { return std::min(capacity_, depth); }

    bool ended() const { return senders_ == 0 || closed_; }

    // Takes the oldest item, moves the longest-waiting sender's item into the freed place, and
    // releases the lock before that sender is woken.
    ReceiveOutcome pop_locked(std::unique_lock<std::mutex>& lock) {
        ReceiveOutcome item(std::move(buffer_.front()));
        buffer_.pop_front();
        typename Senders::Pointer sender;
        if (!senders_waiting_.empty() &&
            buffer_.size() < limit(senders_waiting_.front_payload().depth)) {
            sender = senders_waiting_.pop_front();
            buffer_.push_back(take(*sender));
        }
        lock.unlock();
        if (sender) {
            sender->parked->complete({});
        }
        return item;
    }

    static void refuse(std::list<typename Senders::Pointer>& waiting) {
        for (auto& node : waiting) {
            node->parked->complete(fail(SendError<T>{SendFailure::closed, take(*node)}));
        }
    }

    mutable std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<T> buffer_;
    std::size_t senders_ = 0;
    std::size_t receivers_ = 0;
    // Set when the last receiver goes or a receiver closes the queue: no more sends.
    bool closed_ = false;
    Senders senders_waiting_;
    Receivers receivers_waiting_;
};

}  // namespace detail

template <class T>
class WeakSender;
template <class T>
struct BoundedQueue;
template <class T>
BoundedQueue<T> make_bounded_queue(std::size_t capacity);

template <class T>
class Sender {
  public:
    using Outcome = Result<void, SendError<T>>;

    Sender(const Sender& other) : core_(other.core_) {
        if (core_) {
            core_->add_sender();
        }
    }
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues the item, waiting for room while the queue is full.
    template <class Token = asio::use_awaitable_t<>>
    auto async_send(T item, Token&& token = {}) {
        return async_send_within(no_depth, std::move(item), std::forward<Token>(token));
    }

    // Queues the item once fewer than `depth` items are buffered (and the queue is not full).
    template <class Token = asio::use_awaitable_t<>>
    auto async_send_within(std::size_t depth, T item, Token&& token = {}) {
        return asio::async_initiate<Token, void(Outcome)>(
            [core = core_, depth](auto handler, T value) {
                if (!core) {
                    detail::complete_now(
                        std::move(handler),
                        Outcome(fail(SendError<T>{SendFailure::closed, std::move(value)})));
                    return;
                }
                detail::start_wait<Outcome, detail::Offer<T>>(
                    core, std::move(handler), [&value, depth](auto& node) {
                        node.payload.item.emplace(std::move(value));
                        node.payload.depth = depth;
                    });
            },
            token, std::move(item));
    }

    asio::awaitable<Outcome> send(T item) {
        return async_send(std::move(item), asio::use_awaitable);
    }
    asio::awaitable<Outcome> send_within(std::size_t depth, T item) {
        return async_send_within(depth, std::move(item), asio::use_awaitable);
    }

    // Queues the item only if there is room now (and fewer than `depth` items are buffered). A
    // receiver that waits for it is resumed as `resume` says (resume.hpp).
    Outcome try_send(T item, std::size_t depth = no_depth, Resume resume = Resume::posted) {
        if (!core_) {
            return fail(SendError<T>{SendFailure::closed, std::move(item)});
        }
        return core_->try_send(std::move(item), depth, resume);
    }

    // True once sends can only fail: every receiver is gone or the queue was closed.
    bool is_closed() const { return !core_ || core_->closed_for_senders(); }
    std::size_t capacity() const { return core_ ? core_->capacity() : 0; }

    WeakSender<T> downgrade() const { return WeakSender<T>(core_); }

  private:
    friend class WeakSender<T>;
    friend BoundedQueue<T> make_bounded_queue<T>(std::size_t);

    static constexpr std::size_t no_depth = static_cast<std::size_t>(-1);

    // Takes over a count that was already added.
    explicit Sender(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}

    void release() {
        if (core_) {
            std::exchange(core_, nullptr)->drop_sender();
        }
    }

    std::shared_ptr<detail::QueueCore<T>> core_;
};

template <class T>
class WeakSender {
  public:
    WeakSender() = default;

    // A counted Sender while the queue still has one; none once every Sender is gone (the queue
    // is then finished for its receivers and cannot be reopened).
    std::optional<Sender<T>> upgrade() const {
        auto core = core_.lock();
        if (!core || !core->try_add_sender()) {
            return std::nullopt;
        }
        return Sender<T>(std::move(core));
    }

  private:
    friend class Sender<T>;
    explicit WeakSender(const std::shared_ptr<detail::QueueCore<T>>& core) : core_(core) {}

    std::weak_ptr<detail::QueueCore<T>> core_;
};

template <class T>
class Receiver {
  public:
    using Outcome = Result<T, ReceiveError>;

    Receiver(const Receiver& other) : core_(other.core_) {
        if (core_) {
            core_->add_receiver();
        }
    }
    Receiver& operator=(const Receiver& other) {
        if (this != &other) {
            Receiver copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // Takes the oldest item, waiting while the queue is empty and a sender remains.
    template <class Token = asio::use_awaitable_t<>>
    auto async_receive(Token&& token = {}) {
        return asio::async_initiate<Token, void(Outcome)>(
            [core = core_](auto handler) {
                if (!core) {
                    detail::complete_now(std::move(handler), Outcome(fail(ReceiveError::closed)));
                    return;
                }
                detail::start_wait<Outcome>(core, std::move(handler));
            },
            token);
    }

    asio::awaitable<Outcome> receive() { return async_receive(asio::use_awaitable); }

    Outcome try_receive() {
        return core_ ? core_->try_receive() : Outcome(fail(ReceiveError::closed));
    }

    // Shuts senders out (waiting ones wake with their items handed back) and keeps the buffered
    // items for receivers to drain.
    void close() {
        if (core_) {
            core_->close();
        }
    }

    std::size_t size() const { return core_ ? core_->size() : 0; }
    std::size_t capacity() const { return core_ ? core_->capacity() : 0; }

  private:
    friend BoundedQueue<T> make_bounded_queue<T>(std::size_t);

    explicit Receiver(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}

    void release() {
        if (core_) {
            std::exchange(core_, nullptr)->drop_receiver();
        }
    }

    std::shared_ptr<detail::QueueCore<T>> core_;
};

template <class T>
struct BoundedQueue {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <class T>
BoundedQueue<T> make_bounded_queue(std::size_t capacity) {
    auto core = std::make_shared<detail::QueueCore<T>>(capacity);
    core->add_sender();
    core->add_receiver();
    return BoundedQueue<T>{Sender<T>(core), Receiver<T>(core)};
}

}  // namespace talvik::runtime

/*
 * Implements a flag that is raised once and for all, shared by counted senders and receivers
 * through one CloseCore. A parked waiter ends with success on a raise, with abandoned when the
 * last sender goes, or with cancelled. Whoever takes its node out of the list under mutex_
 * completes it, which settles races between the three. Completion comes after the unlock, because
 * the code it wakes may use the core again.
 */
#include "runtime/close_signal.hpp"

#include <utility>

namespace talvik::runtime {
namespace detail {

void CloseCore::add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
}

void CloseCore::drop_sender() {
    std::unique_lock lock(mutex_);
    // With two senders the first drop leaves 1 and returns; the second reaches 0 and abandons the
    // waiters. After a raise there are none left to tell.
    if (--senders_ > 0 || raised()) {
        return;
    }
    auto waiting = waiters_.take_all();
    lock.unlock();
    for (auto& node : waiting) {
        node->parked->complete(fail(SignalError::abandoned));
    }
}

void CloseCore::add_receiver() {
    std::lock_guard lock(mutex_);
    ++receivers_;
}

void CloseCore::drop_receiver() {
    std::lock_guard lock(mutex_);
    --receivers_;
}

// The flag goes up even without a receiver; no_listener merely reports that. A second raise finds
// no waiters to complete.
CloseCore::Outcome CloseCore::raise() {
    std::unique_lock lock(mutex_);
    raised_.store(true, std::memory_order_release);
    const bool heard = receivers_ > 0;
    auto waiting = waiters_.take_all();
    lock.unlock();
    for (auto& node : waiting) {
        node->parked->complete({});
    }
    if (!heard) {
        return fail(SignalError::no_listener);
    }
    return {};
}

void CloseCore::enqueue(List::Pointer node) {
    std::unique_lock lock(mutex_);
    // Tested under the lock that raise holds, so a node is either parked in time for raise to take
    // it or sees the flag here.
    if (!raised() && senders_ > 0) {
        waiters_.push(std::move(node));
        return;
    }
    const bool was_raised = raised();
    lock.unlock();
    node->parked->complete(was_raised ? Outcome() : Outcome(fail(SignalError::abandoned)));
}

void CloseCore::cancel(const List::Pointer& node) {
    std::unique_lock lock(mutex_);
    // A node no longer in the list was taken by raise or drop_sender, which completes it instead.
    if (!waiters_.remove(node)) {
        return;
    }
    lock.unlock();
    node->parked->complete(fail(SignalError::cancelled));
}

}  // namespace detail

CloseSignal make_close_signal() {
    auto core = std::make_shared<detail::CloseCore>();
    return CloseSignal{CloseSender(core), CloseReceiver(core)};
}

CloseSender::CloseSender(std::shared_ptr<detail::CloseCore> core) : core_(std::move(core)) {
    core_->add_sender();
}

CloseSender::CloseSender(const CloseSender& other) : core_(other.core_) {
    if (core_) {
        core_->add_sender();
    }
}

CloseSender& CloseSender::operator=(const CloseSender& other) {
    if (this != &other) {
        CloseSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CloseSender& CloseSender::operator=(CloseSender&& other) noexcept {
    if (this != &other) {
        release();
        // Takes over the other's place in the sender count along with the pointer, so add_sender
        // is not called.
        core_ = std::move(other.core_);
    }
    return *this;
}

CloseSender::~CloseSender() {
    release();
}

void CloseSender::release() {
    if (core_) {
        // core_ is cleared first, so a second release does nothing; the temporary keeps the core
        // alive until drop_sender returns.
        std::exchange(core_, nullptr)->drop_sender();
    }
}

Result<void, SignalError> CloseSender::raise() const {
    if (!core_) {
        return fail(SignalError::no_listener);
    }
    return core_->raise();
}

bool CloseSender::is_raised() const {
    return core_ && core_->raised();
}

CloseReceiver::CloseReceiver(std::shared_ptr<detail::CloseCore> core) : core_(std::move(core)) {
    core_->add_receiver();
}

CloseReceiver::CloseReceiver(const CloseReceiver& other) : core_(other.core_) {
    if (core_) {
        core_->add_receiver();
    }
}

CloseReceiver& CloseReceiver::operator=(const CloseReceiver& other) {
    if (this != &other) {
        CloseReceiver copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CloseReceiver& CloseReceiver::operator=(CloseReceiver&& other) noexcept {
    if (this != &other) {
        release();
        core_ = std::move(other.core_);
    }
    return *this;
}

CloseReceiver::~CloseReceiver() {
    release();
}

// Wakes no waiter: the receiver count just decides what raise returns.
void CloseReceiver::release() {
    if (core_) {
        std::exchange(core_, nullptr)->drop_receiver();
    }
}

bool CloseReceiver::is_raised() const {
    return core_ && core_->raised();
}

}  // namespace talvik::runtime

/*
 * Moves encoded messages from senders to the delivery side through one queue, with all mutable
 * state behind a single mutex. submit() numbers and queues a message, next_batch() takes texts out
 * of the queue, and batch_taken() gives back the byte and in-flight budget and releases waiters.
 * Wake callbacks and replies to waiters run after the mutex is released, so whatever they trigger
 * can call in again without deadlock. Once failed_ is set, it is never cleared.
 */
#include "framework/channel_core.hpp"

#include <algorithm>
#include <utility>

#include "common/base64.hpp"

namespace talvik::framework::detail {

ChannelCore::ChannelCore(std::uint64_t generation, std::uint64_t id, ChannelLimits limits,
                         std::function<void()> wake)
    : generation_(generation), id_(id), limits_(limits), wake_(std::move(wake)) {}

bool ChannelCore::should_wake_locked() {
    // The caller holds mutex_ and calls wake_ itself after unlocking. The flag stays set until
    // begin_flush(), so a burst of submits causes one wake.
    if (wake_requested_ || failed_) {
        return false;
    }
    wake_requested_ = true;
    return true;
}

std::vector<std::string> ChannelCore::encode(std::span<const std::uint8_t> message,
                                             std::size_t part_bytes) {
    std::vector<std::string> parts;
    // A part size of 0 would keep the loop below from advancing. An empty message still yields one
    // text; with no parts at all, next_batch() could never remove it from the queue.
    if (message.size() <= part_bytes || part_bytes == 0) {
        parts.push_back(base64_encode(message));
        return parts;
    }
    for (std::size_t offset = 0; offset < message.size(); offset += part_bytes) {
        parts.push_back(
            base64_encode(message.subspan(offset, std::min(part_bytes, message.size() - offset))));
    }
    return parts;
}

ChannelCore::Admission ChannelCore::submit(std::vector<std::string> parts, std::size_t bytes) {
    Admission admission;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (failed_ || ended_) {
            admission.failed = true;
            return admission;
        }
        const std::uint64_t index = next_index_++;
        pending_.push_back({index, std::move(parts), bytes});
        untaken_bytes_ += bytes;
        // The message is queued even when its sender has to wait. With a 16 MiB window and 15 MiB
        // untaken, a 2 MiB message makes 17 MiB, so the sender gets a receiver.
        if (untaken_bytes_ > limits_.window_bytes) {
            auto slot = runtime::make_reply_slot<bool>();
            waiters_.push_back({index, std::move(slot.sender)});
            admission.wait.emplace(std::move(slot.receiver));
        }
        wake = should_wake_locked();
    }
    if (wake && wake_) {
        wake_();
    }
    return admission;
}

void ChannelCore::finish() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return;
        }
        ended_ = true;
        wake = should_wake_locked();
    }
    if (wake && wake_) {
        wake_();
    }
}

bool ChannelCore::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

std::uint64_t ChannelCore::taken() const {
    std::lock_guard lock(mutex_);
    return taken_count_;
}

void ChannelCore::begin_flush() {
    std::lock_guard lock(mutex_);
    wake_requested_ = false;
}

std::optional<ChannelBatch> ChannelCore::next_batch() {
    std::lock_guard lock(mutex_);
    if (failed_ || end_sent_ || in_flight_ >= limits_.max_in_flight) {
        return std::nullopt;
    }
    // An ended channel with an empty queue goes on, to send a batch that carries only the end
    // mark.
    if (pending_.empty() && !ended_) {
        return std::nullopt;
    }
    ChannelBatch batch;
    if (!pending_.empty() && pending_.front().parts.size() > 1) {
        // One part of a large message.
        Pending& message = pending_.front();
        batch.whole = false;
        batch.first_index = message.index;
        // This holds only if the parts were cut with the same part_bytes. A 2.5 MiB message in 1
        // MiB parts has its third part at offset 2 MiB, with 0.5 MiB left.
        batch.offset = message.next_part * limits_.part_bytes;
        batch.total = message.bytes;
        batch.bytes = std::min(limits_.part_bytes, message.bytes - batch.offset);
        batch.texts.push_back(std::move(message.parts[message.next_part]));
        batch.completes = ++message.next_part == message.parts.size();
        if (batch.completes) {
            pending_.pop_front();
        }
    } else {
        batch.first_index = pending_.empty() ? next_index_ : pending_.front().index;
        // Stops at a message of several parts, which keeps the order. The first message goes in
        // whatever its size; with a 1 MiB limit, 600 KiB and 300 KiB go together and a further 200
        // KiB waits.
        while (
            !pending_.empty() && pending_.front().parts.size() == 1 &&
            batch.texts.size() < limits_.batch_messages &&
            (batch.texts.empty() || batch.bytes + pending_.front().bytes <= limits_.batch_bytes)) {
            batch.bytes += pending_.front().bytes;
            batch.texts.push_back(std::move(pending_.front().parts.front()));
            pending_.pop_front();
        }
    }
    if (batch.completes && pending_.empty() && ended_) {
        batch.end = true;
        end_sent_ = true;
    }
    ++in_flight_;
    return batch;
}

std::vector<runtime::ReplySender<bool>> ChannelCore::releasable_locked() {
    std::vector<runtime::ReplySender<bool>> released;
    const bool within_window = untaken_bytes_ <= limits_.window_bytes;
    // Waiters are queued in index order, so checking the front is enough. taken_count_ is one past
    // the last taken index: 5 releases indices 0 to 4.
    while (!waiters_.empty() && (within_window || waiters_.front().index < taken_count_)) {
        released.push_back(std::move(waiters_.front().release));
        waiters_.pop_front();
    }
    return released;
}

void ChannelCore::batch_taken(const ChannelReceipt& receipt) {
    std::vector<runtime::ReplySender<bool>> released;
    {
        std::lock_guard lock(mutex_);
        // fail() has zeroed untaken_bytes_, so subtracting a late receipt would wrap around.
        if (failed_) {
            return;
        }
        --in_flight_;
        untaken_bytes_ -= receipt.bytes;
        // The page answers in order, but a count must never go back should two answers cross.
        if (receipt.messages > 0) {
            taken_count_ = std::max(taken_count_, receipt.first_index + receipt.messages);
        }
        if (receipt.end) {
            end_taken_ = true;
        }
        released = releasable_locked();
    }
    for (auto& sender : released) {
        (void)sender.send(true);
    }
}

void ChannelCore::fail() {
    std::deque<Pending> dropped;
    std::deque<Waiter> waiting;
    {
        std::lock_guard lock(mutex_);
        if (failed_) {
            return;
        }
        failed_ = true;
        // Swapped out so that the queued texts are destroyed after the lock is released.
        dropped.swap(pending_);
        waiting.swap(waiters_);
        untaken_bytes_ = 0;
    }
    for (auto& waiter : waiting) {
        (void)waiter.release.send(false);
    }
}

bool ChannelCore::done() const {
    std::lock_guard lock(mutex_);
    return failed_ || end_taken_;
}

}  // namespace talvik::framework::detail

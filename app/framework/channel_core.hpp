#pragma once

// The shared state of one per-call channel between the core (which sends) and the page (which
// takes). Messages wait here, already encoded for the page, until the delivery side on the GTK
// thread hands them over in batches; the page's acknowledgement of a batch ("taken": its
// handlers have run and any promise they answered with has settled) frees room and wakes the
// senders that wait for it.
//
// Flow control:
// - A send is admitted at once while the bytes not yet taken by the page (queued and in
//   flight, this message included) stay within the channel's window; otherwise it waits until
//   either its own message has been taken or the backlog has shrunk into the window. With a
//   window of 0 every send waits for the page. Memory per channel stays bounded by the window
//   plus one message, and a slow page slows the sender.
// - At most `max_in_flight` batches are with the page at once.
// - The end mark follows the last message when the core drops its Channel.
// - A failure (the page went away or dropped the channel) fails every waiting and later send.
//
// No GTK here: the delivery side drives it through next_batch()/batch_taken()/fail(), which is
// what the unit tests do too.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/reply_slot.hpp"

namespace talvik::framework::detail {

struct ChannelLimits {
    std::size_t window_bytes = 16u << 20;
    // Messages larger than this travel in parts of this size, several in flight at once.
    std::size_t part_bytes = 1u << 20;
    // A delivery of whole messages gathers up to this many bytes (always at least one message).
    std::size_t batch_bytes = 1u << 20;
    std::size_t batch_messages = 1024;
    // Deliveries handed to the page and not yet acknowledged.
    std::size_t max_in_flight = 16;
};

// One hand-over to the page: either whole messages (`whole`), the messages first_index ..
// first_index + texts.size() - 1, or one part of the message first_index, starting at byte
// `offset` of its `total` bytes. `end` follows the delivery when set.
struct ChannelBatch {
    bool whole = true;
    std::uint64_t first_index = 0;
    std::vector<std::string> texts;  // Base64 of each message, or of the one part
    std::size_t offset = 0;
    std::size_t total = 0;
    std::size_t bytes = 0;  // raw bytes carried
    // True when the delivery finishes a message (always for whole messages).
    bool completes = true;
    bool end = false;
};

// What the core needs back once the page has taken a delivery.
struct ChannelReceipt {
    std::uint64_t first_index = 0;
    std::size_t messages = 0;  // messages the delivery finished
    std::size_t bytes = 0;
    bool end = false;
};

inline ChannelReceipt receipt_of(const ChannelBatch& batch) {
    return {batch.first_index, batch.completes ? (batch.whole ? batch.texts.size() : 1) : 0,
            batch.bytes, batch.end};
}

class ChannelCore {
  public:
    // `wake` is called (from whichever thread added work) when the delivery side should look for
    // a new batch; it is called again only after the delivery side has called begin_flush().
    ChannelCore(std::uint64_t generation, std::uint64_t id, ChannelLimits limits,
                std::function<void()> wake);
    ChannelCore(const ChannelCore&) = delete;
    ChannelCore& operator=(const ChannelCore&) = delete;

    std::uint64_t generation() const { return generation_; }
    std::uint64_t id() const { return id_; }

    // --- core side ---
    // Splits a message into the Base64 texts of its parts.
    static std::vector<std::string> encode(std::span<const std::uint8_t> message,
                                           std::size_t part_bytes);
    std::size_t part_bytes() const { return limits_.part_bytes; }

    struct Admission {
        bool failed = false;
        // Present when the sender must wait: true = go on, false = the channel failed.
        std::optional<runtime::ReplyReceiver<bool>> wait;
    };
    Admission submit(std::vector<std::string> parts, std::size_t bytes);
    // The core dropped its Channel: the end mark goes after what is queued.
    void finish();
    bool failed() const;
    // Messages the page has taken.
    std::uint64_t taken() const;

    // --- delivery side (GTK thread) ---
    // Clears the wake flag; call before taking batches so that work added meanwhile wakes again.
    void begin_flush();
    // The next batch to hand to the page, or empty when there is nothing or the pipeline is full.
    std::optional<ChannelBatch> next_batch();
    // The page has taken the batch.
    void batch_taken(const ChannelReceipt& receipt);
    // The page can no longer take messages.
    void fail();
    // The end mark has been taken, or the channel failed: nothing more will happen.
    bool done() const;

  private:
    struct Pending {
        std::uint64_t index;
        std::vector<std::string> parts;
        std::size_t bytes;
        std::size_t next_part = 0;  // parts already handed over
    };
    struct Waiter {
        std::uint64_t index;
        runtime::ReplySender<bool> release;
    };

    bool should_wake_locked();
    std::vector<runtime::ReplySender<bool>> releasable_locked();

    const std::uint64_t generation_;
    const std::uint64_t id_;
    const ChannelLimits limits_;
    const std::function<void()> wake_;

    mutable std::mutex mutex_;
    std::deque<Pending> pending_;
    std::deque<Waiter> waiters_;
    std::uint64_t next_index_ = 0;
    std::uint64_t taken_count_ = 0;
    std::size_t untaken_bytes_ = 0;
    std::size_t in_flight_ = 0;
    bool wake_requested_ = false;
    bool ended_ = false;
    bool end_sent_ = false;
    bool end_taken_ = false;
    bool failed_ = false;
};

}  // namespace talvik::framework::detail

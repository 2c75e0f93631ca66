#pragma once

// The frame messages of a session waiting for room in its event queue, oldest first. Delta
// updates may be dropped to bound the memory they hold; full updates and resizes (keep
// entries) never are, since the interface could not draw anything after losing one.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace talvik::rdp {

inline constexpr std::uint64_t outgoing_frame_limit = 67'108'864;  // 64 MiB, 0x4000000

class OutgoingFrameQueue {
  public:
    std::uint64_t total_bytes() const { return total_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

  private:
    struct Entry {
        std::vector<std::uint8_t> bytes;
        bool keep = false;
    };

    friend bool push_outgoing_frame(OutgoingFrameQueue& queue, std::vector<std::uint8_t> bytes,
                                    bool keep);
    friend std::optional<std::vector<std::uint8_t>> pop_outgoing_frame(OutgoingFrameQueue& queue);

    std::deque<Entry> entries_;
    std::uint64_t total_ = 0;  // header and payload of every entry, saturating
};

// Appends the message, then drops the oldest entries that may be dropped while the total is
// over the limit (the message just appended among them). True when anything was dropped.
bool push_outgoing_frame(OutgoingFrameQueue& queue, std::vector<std::uint8_t> bytes, bool keep);

// The oldest message, or nothing when the queue is empty.
std::optional<std::vector<std::uint8_t>> pop_outgoing_frame(OutgoingFrameQueue& queue);

}  // namespace talvik::rdp

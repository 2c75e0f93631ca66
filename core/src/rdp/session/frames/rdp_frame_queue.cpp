/*
 * Keeps a byte total beside the entries: a push adds at the back and evicts while the total is
 * over the limit, and a pop takes from the front.
 */
#include "rdp/session/frames/rdp_frame_queue.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace talvik::rdp {

namespace {

// Compares against the room left, since the sum itself could wrap: total max - 5 plus length 10
// gives max.
std::uint64_t saturating_add(std::uint64_t total, std::uint64_t length) {
    return length > std::numeric_limits<std::uint64_t>::max() - total
               ? std::numeric_limits<std::uint64_t>::max()
               : total + length;
}

// Stops at 0, because a total that once saturated may be smaller than the bytes still queued.
std::uint64_t floored_subtract(std::uint64_t total, std::uint64_t length) {
    return length > total ? 0 : total - length;
}

}  // namespace

bool push_outgoing_frame(OutgoingFrameQueue& queue, std::vector<std::uint8_t> bytes, bool keep) {
    queue.total_ = saturating_add(queue.total_, bytes.size());
    queue.entries_.push_back(OutgoingFrameQueue::Entry{std::move(bytes), keep});
    bool evicted = false;
    while (queue.total_ > outgoing_frame_limit && !queue.entries_.empty()) {
        const auto victim =
            std::find_if(queue.entries_.begin(), queue.entries_.end(),
                         [](const OutgoingFrameQueue::Entry& entry) { return !entry.keep; });
        // With just keep entries left, the total may stay over the limit.
        if (victim == queue.entries_.end()) {
            break;
        }
        queue.total_ = floored_subtract(queue.total_, victim->bytes.size());
        queue.entries_.erase(victim);
        evicted = true;
    }
    return evicted;
}

std::optional<std::vector<std::uint8_t>> pop_outgoing_frame(OutgoingFrameQueue& queue) {
    if (queue.entries_.empty()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes = std::move(queue.entries_.front().bytes);
    queue.entries_.pop_front();
    // Uses the local's size, as the entry was emptied by the move.
    queue.total_ = floored_subtract(queue.total_, bytes.size());
    return bytes;
}

}  // namespace talvik::rdp

/*
 * Pushes entries into the outgoing frame queue and checks what is left, in which order, and how
 * many bytes it counts. Entries carry a tag in their first byte, so drain_tags shows which of them
 * survived. The flag passed to push_outgoing_frame marks an entry that eviction must spare, and
 * its result tells whether the push evicted something.
 */
#include "rdp/session/frames/rdp_frame_queue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvik::rdp {
namespace {

constexpr std::size_t mib = 1024 * 1024;

// A message of the given size whose first byte tells it apart.
std::vector<std::uint8_t> message(std::size_t size, std::uint8_t tag) {
    // The size must be at least 1, because the tag is written into the first byte.
    std::vector<std::uint8_t> bytes(size, 0);
    bytes[0] = tag;
    return bytes;
}

// Empties the queue as it reads, so checks on the filled queue have to come before this call.
std::vector<std::uint8_t> drain_tags(OutgoingFrameQueue& queue) {
    std::vector<std::uint8_t> tags;
    while (auto bytes = pop_outgoing_frame(queue)) {
        tags.push_back(bytes->front());
    }
    return tags;
}

TEST(OutgoingFrameQueue, PopsOldestFirstAndCountsBytes) {
    OutgoingFrameQueue queue;
    EXPECT_EQ(pop_outgoing_frame(queue), std::nullopt);
    EXPECT_FALSE(push_outgoing_frame(queue, message(40, 1), false));
    EXPECT_FALSE(push_outgoing_frame(queue, message(32, 2), true));
    EXPECT_EQ(queue.total_bytes(), 72u);
    EXPECT_EQ(pop_outgoing_frame(queue)->front(), 1);
    EXPECT_EQ(queue.total_bytes(), 32u);
    EXPECT_EQ(drain_tags(queue), (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(queue.total_bytes(), 0u);
}

TEST(OutgoingFrameQueue, ExactlySixtyFourMebibytesIsNotOverTheLimit) {
    OutgoingFrameQueue queue;
    // 8 x 8 MiB is 67,108,864 bytes, exactly the limit; eviction begins only above it.
    for (std::uint8_t i = 0; i < 8; ++i) {
        EXPECT_FALSE(push_outgoing_frame(queue, message(8 * mib, i), false));
    }
    EXPECT_EQ(queue.total_bytes(), 67'108'864u);
    EXPECT_EQ(queue.size(), 8u);
}

TEST(OutgoingFrameQueue, EvictsTheOldestDeltaAndSparesKeepEntries) {
    OutgoingFrameQueue queue;
    EXPECT_FALSE(push_outgoing_frame(queue, message(32, 1), true));  // a resize
    EXPECT_FALSE(push_outgoing_frame(queue, message(30 * mib, 2), false));
    EXPECT_FALSE(push_outgoing_frame(queue, message(30 * mib, 3), false));
    // The total would be 65 MiB + 32 bytes. Entry 1 is the oldest but is kept, so entry 2 goes and
    // 35 MiB + 32 bytes remain.
    EXPECT_TRUE(push_outgoing_frame(queue, message(5 * mib, 4), false));
    EXPECT_EQ(queue.total_bytes(), 35 * mib + 32);
    EXPECT_EQ(drain_tags(queue), (std::vector<std::uint8_t>{1, 3, 4}));
}

TEST(OutgoingFrameQueue, TheEntryJustPushedMayBeEvictedItself) {
    OutgoingFrameQueue queue;
    EXPECT_FALSE(push_outgoing_frame(queue, message(40 * mib, 1), true));
    EXPECT_FALSE(push_outgoing_frame(queue, message(20 * mib, 2), true));
    // 40 + 20 + 5 MiB is over the limit and the new entry is the only delta, so the push drops it
    // and returns true.
    EXPECT_TRUE(push_outgoing_frame(queue, message(5 * mib, 3), false));
    EXPECT_EQ(queue.total_bytes(), 60 * mib);
    EXPECT_EQ(drain_tags(queue), (std::vector<std::uint8_t>{1, 2}));
}

TEST(OutgoingFrameQueue, KeepEntriesStayEvenBeyondTheLimit) {
    OutgoingFrameQueue queue;
    for (std::uint8_t i = 0; i < 10; ++i) {
        EXPECT_FALSE(push_outgoing_frame(queue, message(8 * mib, i), true));
    }
    EXPECT_EQ(queue.total_bytes(), 80 * mib);
    EXPECT_EQ(queue.size(), 10u);
    // A delta among them goes, however new it is; the full updates stay.
    EXPECT_TRUE(push_outgoing_frame(queue, message(100, 99), false));
    EXPECT_EQ(queue.size(), 10u);
    EXPECT_EQ(queue.total_bytes(), 80 * mib);
}

TEST(OutgoingFrameQueue, EvictsAsManyDeltasAsNeeded) {
    OutgoingFrameQueue queue;
    // Sixteen deltas of 4 MiB fill the queue to exactly 64 MiB.
    for (std::uint8_t i = 0; i < 16; ++i) {
        push_outgoing_frame(queue, message(4 * mib, i), false);
    }
    // 76 MiB is 12 too many: entries 0, 1 and 2 free 4 MiB each, and eviction stops at 64 MiB.
    EXPECT_TRUE(push_outgoing_frame(queue, message(12 * mib, 16), false));
    EXPECT_EQ(queue.total_bytes(), 64 * mib);
    EXPECT_EQ(drain_tags(queue),
              (std::vector<std::uint8_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

}  // namespace
}  // namespace talvik::rdp

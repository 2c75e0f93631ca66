/*
 * Verifies how a batch of changed rectangles becomes queued messages for the interface: touching
 * rectangles are joined, large areas are cut into bands, and each message gets a sequence number
 * and goes out as a full or a delta update. Resizes and batches work on one FrameState, where
 * needs_full_frame decides what the next change sends and frame_sequence runs on across all kinds
 * of message. The tests often set these fields by hand, then empty the queue and compare headers
 * read from the raw bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "rdp/session/frames/rdp_frame_updates.hpp"

namespace talvik::rdp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The header fields of a queued message, read back independently of the builder.
struct Header {
    // 1 is a full update, 2 a delta and 3 a resize, as in the helpers that build the expected
    // headers.
    std::uint8_t kind = 0;
    std::uint64_t sequence = 0;
    std::uint16_t desktop_width = 0;
    std::uint16_t desktop_height = 0;
    DirtyRect rect;
    std::uint32_t payload_length = 0;
    // Memberwise equality lets whole vectors of headers be compared, which checks count, order and
    // each field at once.
    friend bool operator==(const Header&, const Header&) = default;
};

// Reads `width` bytes with the lowest first: 0x20, 0x03 gives 0x20 + 0x03 * 256 = 800. Each byte
// is widened to 64 bits before the shift, because in an int a shift by 32 or more is undefined.
// The range must lie within the message.
std::uint64_t le(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint64_t{bytes[offset + i]} << (8 * i);
    }
    return value;
}

Header header_of(const Bytes& message) {
    EXPECT_GE(message.size(), 32u);
    // The length field plus the 32 header bytes must make up the whole message, so a cut or padded
    // payload shows here.
    EXPECT_EQ(le(message, 28, 4) + 32, message.size());
    const auto u16 = [&](std::size_t offset) {
        return static_cast<std::uint16_t>(le(message, offset, 2));
    };
    return Header{message[5],
                  le(message, 8, 8),
                  u16(16),
                  u16(18),
                  DirtyRect{u16(20), u16(22), u16(24), u16(26)},
                  static_cast<std::uint32_t>(le(message, 28, 4))};
}

// Pops until the queue is empty, so the next call sees only what was queued in between.
std::vector<Header> drain(FrameState& frames) {
    std::vector<Header> headers;
    while (auto message = pop_outgoing_frame(frames.outgoing)) {
        headers.push_back(header_of(*message));
    }
    return headers;
}

// An opaque image whose pixels spell their position, so a copied band can be checked.
struct Image {
    std::uint16_t width;
    std::uint16_t height;
    Bytes pixels;

    Image(std::uint16_t w, std::uint16_t h) : width(w), height(h), pixels(std::size_t{w} * h * 4) {
        // Red is the column and green the row, each cut to one byte, so positions repeat after
        // 256. Blue stays zero.
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            const std::size_t pixel = i / 4;
            pixels[i] = static_cast<std::uint8_t>(pixel % w);
            pixels[i + 1] = static_cast<std::uint8_t>(pixel / w);
            pixels[i + 3] = 0xFF;
        }
    }
    DesktopImageView view() const { return DesktopImageView{width, height, pixels}; }
};

Header resize(std::uint64_t sequence, std::uint16_t width, std::uint16_t height) {
    return Header{3, sequence, width, height, DirtyRect{}, 0};
}
Header full(std::uint64_t sequence, const Image& image, DirtyRect rect) {
    // The payload is four bytes a pixel: a band of 3000 x 699 has 8,388,000.
    return Header{
        1,           sequence,
        image.width, image.height,
        rect,        static_cast<std::uint32_t>(std::uint32_t{rect.width} * rect.height * 4)};
}
Header delta(std::uint64_t sequence, const Image& image, DirtyRect rect) {
    Header header = full(sequence, image, rect);
    header.kind = 2;
    return header;
}

TEST(FrameBatch, FirstChangeAfterActivationSendsTheWholeImageThenDeltas) {
    const Image image(1280, 800);
    FrameState frames;
    ASSERT_TRUE(queue_resize_frame(frames, 1280, 800));
    EXPECT_EQ(drain(frames), (std::vector<Header>{resize(1, 1280, 800)}));

    // A new FrameState waits for a full frame, so one changed pixel brings the whole image. That
    // clears the flag, and the next single pixel goes out as a delta.
    queue_batch_frames(frames, image.view(), {DirtyRect{0, 0, 1, 1}});
    EXPECT_EQ(drain(frames), (std::vector<Header>{full(2, image, {0, 0, 1280, 800})}));
    EXPECT_FALSE(frames.needs_full_frame);

    queue_batch_frames(frames, image.view(), {DirtyRect{5, 6, 1, 1}});
    Bytes message = pop_outgoing_frame(frames.outgoing).value();
    EXPECT_EQ(header_of(message), delta(3, image, {5, 6, 1, 1}));
    // Column 5 and row 6 in the pixel itself prove that it was copied from the right place.
    EXPECT_EQ(Bytes(message.begin() + 32, message.end()), (Bytes{5, 6, 0, 0xFF}));
}

TEST(FrameBatch, WideChangesAreCutIntoBandsOfAtMostEightMebibytes) {
    const Image image(3000, 1000);
    FrameState frames;
    frames.needs_full_frame = false;
    // 8,388,608 / 12,000 = 699 rows a message.
    queue_batch_frames(frames, image.view(), {DirtyRect{0, 0, 3000, 1000}});
    EXPECT_EQ(drain(frames), (std::vector<Header>{delta(1, image, {0, 0, 3000, 699}),
                                                  delta(2, image, {0, 699, 3000, 301})}));

    // With the flag set, the 2 x 2 change gives way to the whole image. Both bands are marked
    // full, and the numbers go on from 3.
    frames.needs_full_frame = true;
    queue_batch_frames(frames, image.view(), {DirtyRect{10, 10, 2, 2}});
    EXPECT_EQ(drain(frames), (std::vector<Header>{full(3, image, {0, 0, 3000, 699}),
                                                  full(4, image, {0, 699, 3000, 301})}));
}

TEST(FrameBatch, TouchingChangesGoOutAsOneMessage) {
    const Image image(100, 100);
    FrameState frames;
    frames.needs_full_frame = false;
    // The first rectangle ends at 10, 10, where the second begins, and meeting at that corner is
    // enough. The message covers their bounding box, 15 x 15, including pixels that neither of
    // them named.
    queue_batch_frames(frames, image.view(), {DirtyRect{0, 0, 10, 10}, DirtyRect{10, 10, 5, 5}});
    EXPECT_EQ(drain(frames), (std::vector<Header>{delta(1, image, {0, 0, 15, 15})}));
    // One free column, from 10 to 11, keeps these two apart.
    queue_batch_frames(frames, image.view(), {DirtyRect{0, 0, 10, 10}, DirtyRect{11, 0, 5, 5}});
    EXPECT_EQ(drain(frames).size(), 2u);
}

TEST(FrameBatch, BatchWithoutChangesLeavesTheNeedForAFullFrame) {
    const Image image(64, 64);
    FrameState frames;
    // An empty list and a rectangle of height 0 both count as no change. Clearing the flag here
    // would let deltas go out before the interface had a whole image to apply them to.
    queue_batch_frames(frames, image.view(), {});
    queue_batch_frames(frames, image.view(), {DirtyRect{3, 3, 5, 0}});
    EXPECT_TRUE(frames.outgoing.empty());
    EXPECT_TRUE(frames.needs_full_frame);
    EXPECT_EQ(frames.frame_sequence, 0u);
    queue_batch_frames(frames, image.view(), {DirtyRect{3, 3, 1, 1}});
    EXPECT_EQ(drain(frames), (std::vector<Header>{full(1, image, {0, 0, 64, 64})}));
}

TEST(FrameBatch, AResizeQueuedInTheSameBatchDoesNotEndTheWaitForAFullFrame) {
    const Image image(1920, 1080);
    FrameState frames;
    frames.needs_full_frame = false;
    // A reactivation within the batch: resize queued, full frame needed, no change seen yet.
    ASSERT_TRUE(queue_resize_frame(frames, 1920, 1080));
    frames.needs_full_frame = true;
    // The queue already holds the resize, so a queue that is not empty cannot serve as the sign
    // that a full update was sent.
    queue_batch_frames(frames, image.view(), {});
    EXPECT_TRUE(frames.needs_full_frame);
    EXPECT_EQ(drain(frames), (std::vector<Header>{resize(1, 1920, 1080)}));
    queue_batch_frames(frames, image.view(), {DirtyRect{0, 0, 8, 8}});
    EXPECT_EQ(drain(frames), (std::vector<Header>{full(2, image, {0, 0, 1920, 1080})}));
}

TEST(FrameBatch, DeltaEvictionMakesTheNextBatchRepaintTheWholeImage) {
    // 4096 x 4096 is 64 MiB of pixels: eight bands of 512 rows, with their headers just over
    // the queue's limit, so the oldest band is dropped.
    const Image image(4096, 4096);
    FrameState frames;
    frames.needs_full_frame = false;
    // Eight bands of 8,388,608 + 32 bytes make 67,109,120, which is 256 more than 64 MiB.
    queue_batch_frames(frames, image.view(), {DirtyRect{0, 0, 4096, 4096}});
    // Later deltas would not repaint the lost band, so dropping one has to bring the flag back.
    EXPECT_TRUE(frames.needs_full_frame);
    const std::vector<Header> sent = drain(frames);
    ASSERT_EQ(sent.size(), 7u);
    // The dropped band was number 1, so what is left starts with number 2 at row 512.
    EXPECT_EQ(sent.front(), delta(2, image, {0, 512, 4096, 512}));

    // Only a 1 x 1 area changes next, yet everything is drawn again as full updates, so the
    // interface (which now waits for a full update) loses nothing.
    queue_batch_frames(frames, image.view(), {DirtyRect{7, 7, 1, 1}});
    std::vector<Header> expected;
    for (std::uint16_t band = 0; band < 8; ++band) {
        expected.push_back(
            full(9 + band, image, {0, static_cast<std::uint16_t>(band * 512), 4096, 512}));
    }
    // These eight bands are as large as the deltas were, yet all of them stay queued: full updates
    // are not dropped for size here as the delta was.
    EXPECT_EQ(drain(frames), expected);
    EXPECT_FALSE(frames.needs_full_frame);
}

TEST(FrameBatch, ASkippedBandUsesUpItsNumber) {
    const Image image(100, 100);
    FrameState frames;
    frames.needs_full_frame = false;
    // 95 + 10 is past the image width of 100, so the band cannot be copied. Its number is already
    // taken by then, and the next message is number 2.
    queue_batch_frames(frames, image.view(), {DirtyRect{95, 0, 10, 1}});
    EXPECT_TRUE(frames.outgoing.empty());
    EXPECT_EQ(frames.frame_sequence, 1u);
    queue_batch_frames(frames, image.view(), {DirtyRect{0, 0, 1, 1}});
    EXPECT_EQ(drain(frames), (std::vector<Header>{delta(2, image, {0, 0, 1, 1})}));
}

TEST(FrameBatch, TheSequenceStaysAtItsLargestValue) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const Image image(16, 16);
    FrameState frames;
    frames.frame_sequence = max - 1;
    frames.needs_full_frame = false;
    // The rectangles do not touch, so they need two numbers. The first takes the maximum and the
    // later messages repeat it; wrapping to 0 would make them look older than what was already
    // sent.
    queue_batch_frames(frames, image.view(), {DirtyRect{0, 0, 1, 1}, DirtyRect{8, 8, 1, 1}});
    ASSERT_TRUE(queue_resize_frame(frames, 16, 16));
    const std::vector<Header> sent = drain(frames);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].sequence, max);
    EXPECT_EQ(sent[1].sequence, max);
    EXPECT_EQ(sent[2].sequence, max);
}

TEST(FrameBatch, AResizeThatCannotBeAnnouncedIsNotQueued) {
    FrameState frames;
    // 8193 is one over the largest width and 0 is no height. Each refused resize still uses a
    // number, so the counter ends at 2 with nothing queued.
    EXPECT_FALSE(queue_resize_frame(frames, 8193, 100));
    EXPECT_FALSE(queue_resize_frame(frames, 100, 0));
    EXPECT_TRUE(frames.outgoing.empty());
    EXPECT_EQ(frames.frame_sequence, 2u);
}

TEST(FrameBatch, GraphicsUpdatesHaveInclusiveEdges) {
    struct Case {
        // The edges are left, top, right and bottom, the last two included, so a width is right -
        // left + 1. For 5 to 3 that is -1, or 65535 in 16 bits.
        GraphicsUpdateOutput update;
        DirtyRect rect;
    };
    const Case cases[] = {
        {{10, 20, 10, 20}, {10, 20, 1, 1}},
        {{0, 0, 1919, 1079}, {0, 0, 1920, 1080}},
        // A reversed update wraps like the stack's 16-bit arithmetic; copying refuses it later.
        {{5, 0, 3, 0}, {5, 0, 65535, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dirty_rect_of(c.update), c.rect);
    }
}

}  // namespace
}  // namespace talvik::rdp

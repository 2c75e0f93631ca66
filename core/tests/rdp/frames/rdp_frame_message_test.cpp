/*
 * Checks the binary frame message at two levels. build_frame_message validates a description and
 * writes a 32-byte header followed by the payload; copy_rect cuts a rectangle out of a desktop
 * image and returns it as such a message. Stored fixtures pin the exact bytes, while tables pin
 * the errors and the values just inside and just outside the limits. The images spell each pixel's
 * position, so a copy from the wrong place shows in the bytes.
 */
#include "rdp/session/frames/rdp_frame_message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace talvik::rdp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// TALVIK_TEST_DATA has to be a string literal or other string naming the data directory. Binary
// mode prevents line-end translation on platforms that do it. A file that cannot be opened is
// reported by name and gives no bytes, so the comparison that follows fails too.
Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(TALVIK_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The payload gets exactly four bytes a pixel, so a case can break one thing without also having a
// wrong length. A side of 0 gives an empty payload.
FrameDescription update(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                        std::uint16_t desktop_width, std::uint16_t desktop_height,
                        std::uint8_t kind = 1) {
    FrameDescription description;
    description.payload.assign(std::size_t{width} * height * 4, 0xAB);
    description.sequence = 1;
    description.x = x;
    description.y = y;
    description.width = width;
    description.height = height;
    description.desktop_width = desktop_width;
    description.desktop_height = desktop_height;
    description.kind = kind;
    return description;
}

TEST(FrameMessage, HeadersMatchTheFixturesByteForByte) {
    // The rectangle and payload stay unset, because a resize with a width or with pixels is
    // refused.
    FrameDescription resize;
    resize.sequence = 1;
    resize.desktop_width = 1280;
    resize.desktop_height = 800;
    resize.kind = 3;
    EXPECT_EQ(build_frame_message(resize).value(), fixture("frame_resize_1280x800.bin"));

    FrameDescription full = update(0, 0, 1, 1, 1280, 800);
    full.sequence = 2;
    full.payload = {0x11, 0x22, 0x33, 0xFF};
    EXPECT_EQ(build_frame_message(full).value(), fixture("frame_full_1x1.bin"));

    // Every multi-byte field little-endian, with distinct bytes in each.
    FrameDescription delta = update(258, 3, 2, 1, 300, 200, 2);
    // Eight different bytes, so a swapped or shortened field cannot match the fixture. In the same
    // way x is 258, or 0x0102, and is stored as 02 01.
    delta.sequence = 0x1122334455667788;
    delta.payload = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes built = build_frame_message(delta).value();
    EXPECT_EQ(built, fixture("frame_delta_2x1.bin"));
    EXPECT_EQ(built.size(), 32u + 8u);
}

TEST(FrameMessage, ChecksComeInTheirOrder) {
    struct Case {
        const char* what;
        FrameDescription description;
        FrameError error;
    };
    // For a resize, a width is reported as InvalidPayload and not as InvalidRect.
    FrameDescription resize_with_width;
    resize_with_width.desktop_width = 100;
    resize_with_width.desktop_height = 100;
    resize_with_width.width = 1;
    resize_with_width.kind = 3;
    FrameDescription resize_with_payload = resize_with_width;
    // Takes back the width, so that the single payload byte is the only thing wrong.
    resize_with_payload.width = 0;
    resize_with_payload.payload = {0};
    FrameDescription wrong_payload = update(0, 0, 2, 2, 100, 100);
    // 2 x 2 pixels need 16 bytes; this leaves 15.
    wrong_payload.payload.pop_back();

    // The edge cases miss by one: 1 + 100 and 51 + 50 are both 101 on a desktop of 100. 2049 x
    // 1024 x 4 is 8,392,704 bytes, 4096 more than the limit of 8,388,608.
    const Case cases[] = {
        // The desktop size comes before anything else, even a bad rectangle.
        {"desktop 8193 wide", update(0, 0, 0, 0, 8193, 100), FrameError::InvalidDesktopSize},
        {"desktop 0 high", update(0, 0, 0, 0, 100, 0), FrameError::InvalidDesktopSize},
        {"resize with a width", resize_with_width, FrameError::InvalidPayload},
        {"resize with pixels", resize_with_payload, FrameError::InvalidPayload},
        {"empty width", update(0, 0, 0, 5, 100, 100), FrameError::InvalidRect},
        {"empty height", update(0, 0, 5, 0, 100, 100), FrameError::InvalidRect},
        {"one past the right", update(1, 0, 100, 1, 100, 100), FrameError::InvalidRect},
        {"one past the bottom", update(0, 51, 1, 50, 100, 100), FrameError::InvalidRect},
        // x + width is 65536: in 16 bits it would wrap to 0 and pass.
        {"sum beyond 16 bits", update(65535, 0, 1, 1, 8192, 100), FrameError::InvalidRect},
        {"payload one byte short", wrong_payload, FrameError::InvalidPayload},
        {"2049 x 1024 is over 8 MiB", update(0, 0, 2049, 1024, 4096, 4096),
         FrameError::InvalidPayload},
    };
    for (const Case& c : cases) {
        const auto built = build_frame_message(c.description);
        // Stops here if a message was built, since a success has no error to read.
        ASSERT_FALSE(built.has_value()) << c.what;
        EXPECT_EQ(built.error(), c.error) << c.what;
    }
}

TEST(FrameMessage, AcceptsTheLargestPayloadAndAnyOtherKindByte) {
    // 2048 x 1024 x 4 is 8,388,608, or 0x00800000. Stored low byte first from offset 28, its only
    // nonzero byte is 0x80 at offset 30.
    const auto largest = build_frame_message(update(0, 0, 2048, 1024, 2049, 1024));
    ASSERT_TRUE(largest.has_value());
    EXPECT_EQ(largest->size(), 32u + 8'388'608u);
    EXPECT_EQ((*largest)[28], 0x00);
    EXPECT_EQ((*largest)[30], 0x80);

    // 99 + 1 is exactly 100, so the last pixel of the desktop is allowed. Kind 7 is none of the
    // three known kinds and is written as given.
    const auto edge = build_frame_message(update(99, 99, 1, 1, 100, 100, 7));
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ((*edge)[5], 7);
}

TEST(FrameMessage, ResizeKeepsItsXAndYAsGiven) {
    FrameDescription resize;
    resize.desktop_width = 1;
    resize.desktop_height = 8192;
    // Unlike a width, an x does not make a resize invalid. It is neither refused nor set to zero,
    // and lands at offset 20 as 02 01.
    resize.x = 0x0102;
    resize.kind = 3;
    const Bytes built = build_frame_message(resize).value();
    ASSERT_EQ(built.size(), 32u);
    EXPECT_EQ(built[20], 0x02);
    EXPECT_EQ(built[21], 0x01);
}

// A 4 x 3 image whose every pixel spells its own position: R = x, G = y.
struct TestImage {
    std::uint16_t width = 4;
    std::uint16_t height = 3;
    Bytes pixels;

    // Pixels are stored row by row from the top, so (x, y) starts at byte (y * 4 + x) * 4, and (1,
    // 2) at 36. Changing width or height afterwards does not touch the 48 bytes, which allows an
    // image that contradicts its own size.
    TestImage() {
        for (std::uint16_t y = 0; y < height; ++y) {
            for (std::uint16_t x = 0; x < width; ++x) {
                pixels.insert(pixels.end(), {static_cast<std::uint8_t>(x),
                                             static_cast<std::uint8_t>(y), 0x77, 0xFF});
            }
        }
    }
    DesktopImageView view() const { return DesktopImageView{width, height, pixels}; }
};

TEST(FrameCopyRect, CopiesTheRectangleRowByRow) {
    const TestImage image;
    struct Case {
        DirtyRect rect;
        Bytes pixels;
    };
    // For the first rectangle the rows start at bytes 20 and 36, with 8 bytes taken from each. The
    // second spans whole rows, so its source bytes have no gaps; the result must follow the same
    // layout.
    const Case cases[] = {
        {{1, 1, 2, 2}, {1, 1, 0x77, 0xFF, 2, 1, 0x77, 0xFF, 1, 2, 0x77, 0xFF, 2, 2, 0x77, 0xFF}},
        // Rows as wide as the image.
        {{0, 1, 4, 2}, {0, 1, 0x77, 0xFF, 1, 1, 0x77, 0xFF, 2, 1, 0x77, 0xFF, 3, 1, 0x77, 0xFF,
                        0, 2, 0x77, 0xFF, 1, 2, 0x77, 0xFF, 2, 2, 0x77, 0xFF, 3, 2, 0x77, 0xFF}},
    };
    for (const Case& c : cases) {
        const Bytes message = copy_rect(image.view(), FrameKind::delta, 9, c.rect).value();
        ASSERT_EQ(message.size(), 32u + c.pixels.size()) << c.rect.x;
        EXPECT_EQ(message[5], 2);
        // The numbers here all fit in one byte, so the lowest byte of each little-endian field is
        // enough to check.
        EXPECT_EQ(message[8], 9);
        EXPECT_EQ(message[16], 4);  // desktop width from the image
        EXPECT_EQ(message[18], 3);
        EXPECT_EQ(message[20], c.rect.x);
        EXPECT_EQ(message[28], c.pixels.size());
        EXPECT_EQ(Bytes(message.begin() + 32, message.end()), c.pixels) << c.rect.x;
    }
}

TEST(FrameCopyRect, RefusesRectanglesOutsideTheImage) {
    const TestImage image;
    const DirtyRect outside[] = {
        {3, 0, 2, 1},      // one past the right
        {0, 2, 1, 2},      // one past the bottom
        {0, 0, 0, 1},      // empty
        {65535, 0, 1, 1},  // a 16-bit sum would wrap
        {0, 0, 65535, 65535},
    };
    for (const DirtyRect& rect : outside) {
        const auto copied = copy_rect(image.view(), FrameKind::full, 1, rect);
        ASSERT_FALSE(copied.has_value()) << rect.x << "," << rect.y;
        // Every rectangle in this table is reported as the same RdpError, not as one of the
        // builder's FrameError values.
        EXPECT_EQ(copied.error(), RdpError::IoFailure);
    }
    // An image whose pixels are shorter than its size says.
    TestImage short_image;
    // 47 of 48 bytes remain. Rows 0 and 1 end at byte 32 and can still be copied, but the last
    // pixel needs bytes 44 to 47. What counts is whether the bytes of the rectangle are there, not
    // whether the image is complete.
    short_image.pixels.resize(short_image.pixels.size() - 1);
    EXPECT_TRUE(copy_rect(short_image.view(), FrameKind::full, 1, DirtyRect{0, 0, 4, 2}));
    EXPECT_FALSE(copy_rect(short_image.view(), FrameKind::full, 1, DirtyRect{3, 2, 1, 1}));
    EXPECT_FALSE(copy_rect(short_image.view(), FrameKind::full, 1, DirtyRect{0, 1, 4, 2}));
    // A desktop size the interface would not take.
    TestImage empty_image;
    // The pixels are still there, so the refusal comes from the width of 0 and not from missing
    // data.
    empty_image.width = 0;
    EXPECT_FALSE(copy_rect(empty_image.view(), FrameKind::full, 1, DirtyRect{0, 0, 1, 1}));
}

}  // namespace
}  // namespace talvik::rdp

// The server's desktop model and its bitmap tiles: what the pixel checks of every session test
// compare against.

#include "rdp_server/rdp_test_drawing.hpp"

#include <gtest/gtest.h>

#include "rdp_server/rdp_bitmap_tiles.hpp"
#include "rdp_server/utf16_text.hpp"

namespace talvik::testing {
namespace {

// Checks expected_desktop_color at points worked out by hand, then holds RdpDesktopImage to it
// pixel by pixel, so that the two ways of computing the desktop cannot drift apart.
TEST(RdpTestDrawing, LaterPaintsCoverEarlierOnesAndCheckerboardsAlternate) {
    const std::vector<RdpPaint> paints = {
        {.x = 0, .y = 0, .width = 10, .height = 10, .color = 0x111111},
        {.x = 5, .y = 5, .width = 10, .height = 10, .color = 0x222222},
        {.x = 20,
         .y = 0,
         .width = 8,
         .height = 8,
         .color = 0xaaaaaa,
         .cell = 4,
         .second_color = 0xbbbbbb},
    };
    struct Case {
        std::uint32_t x, y, color;
    };
    // Right and bottom edges are exclusive: the second square starts at 5 and is 10 wide, so 14 is
    // its last pixel and 15 is background. In the checkerboard (24, 0) is column 1, row 0, an odd
    // sum, and takes the second colour; (24, 4) is column 1, row 1, an even sum, and takes the
    // first.
    for (const auto& c : std::vector<Case>{{0, 0, 0x111111},
                                           {4, 9, 0x111111},
                                           {5, 5, 0x222222},
                                           {14, 14, 0x222222},
                                           {15, 15, 0x000000},
                                           {10, 0, 0x000000},
                                           {20, 0, 0xaaaaaa},
                                           {23, 3, 0xaaaaaa},
                                           {24, 0, 0xbbbbbb},
                                           {20, 4, 0xbbbbbb},
                                           {24, 4, 0xaaaaaa},
                                           {28, 0, 0x000000}}) {
        EXPECT_EQ(expected_desktop_color(0, paints, c.x, c.y), c.color) << c.x << "," << c.y;
    }
    // 30 by 20 holds all three paints, which end at x = 28, and some background around them.
    RdpDesktopImage image(30, 20, 0);
    for (const auto& paint : paints) image.paint(paint);
    for (std::uint32_t y = 0; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 30; ++x) {
            ASSERT_EQ(image.at(x, y), expected_desktop_color(0, paints, x, y)) << x << "," << y;
        }
    }
}

// Of the first paint only the pixels 6 and 7 in each direction lie on the desktop; the second
// starts at x = 50 and must change nothing.
TEST(RdpTestDrawing, PaintsBeyondTheDesktopAreClipped) {
    RdpDesktopImage image(8, 8, 0x010203);
    image.paint({.x = 6, .y = 6, .width = 100, .height = 100, .color = 0xffffff});
    image.paint({.x = 50, .y = 0, .width = 10, .height = 10, .color = 0x00ff00});
    EXPECT_EQ(image.at(7, 7), 0xffffffu);
    EXPECT_EQ(image.at(5, 7), 0x010203u);
}

// Tests that wait for the picture to change rely on this: two frames in a row never share a colour
// at the sampled places.
TEST(RdpTestDrawing, EveryAnimationFrameChangesEveryTile) {
    // 300 frames go past 256, so a colour part that wraps at one byte is followed beyond its wrap.
    for (std::uint64_t frame = 0; frame < 300; ++frame) {
        for (std::uint32_t x : {0u, 64u, 1900u}) {
            for (std::uint32_t y : {0u, 64u, 1070u}) {
                ASSERT_NE(animation_color(frame, x, y), animation_color(frame + 1, x, y));
            }
        }
    }
    // 130 by 70 is no multiple of 64, so (129, 69) lies in a tile cut off at the right and the
    // bottom. Pixels 0 and 63 share a tile; 64 begins the next one.
    RdpDesktopImage image(130, 70, 0);
    image.animate(7);
    EXPECT_EQ(image.at(129, 69), animation_color(7, 129, 69));
    EXPECT_EQ(image.at(63, 0), animation_color(7, 0, 0));
    EXPECT_NE(image.at(64, 0), image.at(63, 0));
}

// Bottom-up rows, BGRX (the fourth byte 0) at 32 bits, BGR at 24, RGB565 at 16; widths padded to
// four pixels with the last real pixel.
TEST(RdpBitmapTiles, WritesRowsBottomUpInTheNegotiatedDepth) {
    RdpDesktopImage image(3, 2, 0);
    image.paint({.x = 0, .y = 0, .width = 3, .height = 1, .color = 0x102030});
    image.paint({.x = 0, .y = 1, .width = 3, .height = 1, .color = 0xff0000});
    image.paint({.x = 2, .y = 1, .width = 1, .height = 1, .color = 0x00ff00});

    const auto tiles32 = rdp_bitmap_tiles(image, 0, 0, 3, 2, 32);
    ASSERT_EQ(tiles32.size(), 1u);
    const auto& tile = tiles32[0];
    EXPECT_EQ(tile.width, 3);
    EXPECT_EQ(tile.bitmap_width, 4);
    EXPECT_EQ(tile.height, 2);
    // The first 16 bytes are row y = 1: red, red, green, and green once more as padding. The last
    // 16 are row y = 0.
    const std::vector<std::uint8_t> expected32 = {0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00,
                                                  0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00,
                                                  0x30, 0x20, 0x10, 0x00, 0x30, 0x20, 0x10, 0x00,
                                                  0x30, 0x20, 0x10, 0x00, 0x30, 0x20, 0x10, 0x00};
    EXPECT_EQ(tile.data, expected32);

    // A single green pixel is padded to four, so 4 * 3 = 12 bytes.
    const auto tiles24 = rdp_bitmap_tiles(image, 2, 1, 1, 1, 24);
    ASSERT_EQ(tiles24.size(), 1u);
    EXPECT_EQ(tiles24[0].data, (std::vector<std::uint8_t>{0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00,
                                                          0xff, 0x00, 0x00, 0xff, 0x00}));
    // Pure red in RGB565 is 0xF800, stored with the low byte first.
    const auto tiles16 = rdp_bitmap_tiles(image, 0, 1, 1, 1, 16);
    ASSERT_EQ(tiles16.size(), 1u);
    EXPECT_EQ(tiles16[0].data,
              (std::vector<std::uint8_t>{0x00, 0xf8, 0x00, 0xf8, 0x00, 0xf8, 0x00, 0xf8}));
    EXPECT_FALSE(rdp_tile_depth_supported(15));
}

// Counts how many tiles touch each pixel of the image: a gap inside the rectangle shows as 0, an
// overlap as 2, and a tile reaching outside as 1 where 0 is expected.
TEST(RdpBitmapTiles, CoverTheRectangleExactlyOnce) {
    RdpDesktopImage image(200, 150, 0);
    const auto tiles = rdp_bitmap_tiles(image, 10, 20, 150, 100, 32);
    std::vector<int> covered(200 * 150, 0);
    for (const auto& tile : tiles) {
        EXPECT_LE(tile.width, rdp_tile_size);
        EXPECT_LE(tile.height, rdp_tile_size);
        // The size follows the padded width, not the visible one, at four bytes per pixel.
        EXPECT_EQ(tile.data.size(), std::size_t{tile.bitmap_width} * tile.height * 4);
        for (std::uint32_t y = tile.y; y < tile.y + tile.height; ++y) {
            for (std::uint32_t x = tile.x; x < tile.x + tile.width; ++x) ++covered[y * 200 + x];
        }
    }
    for (std::uint32_t y = 0; y < 150; ++y) {
        for (std::uint32_t x = 0; x < 200; ++x) {
            // The rectangle is half-open: 10 + 150 = 160 and 20 + 100 = 120 are the first
            // coordinates outside.
            const bool inside = x >= 10 && x < 160 && y >= 20 && y < 120;
            ASSERT_EQ(covered[y * 200 + x], inside ? 1 : 0) << x << "," << y;
        }
    }
}

// The text takes one, three, four and one bytes in UTF-8. The emoji needs the surrogate pair D83D
// DE00, and the last two bytes are the terminator, which decoding must not return as text.
TEST(Utf16Text, RoundTripsAndStopsAtTheFirstZeroUnit) {
    const std::string text = "A中\U0001F600\t";
    const auto bytes = utf16le_bytes(text, true);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x41, 0x00, 0x2d, 0x4e, 0x3d, 0xd8, 0x00, 0xde,
                                                0x09, 0x00, 0x00, 0x00}));
    EXPECT_EQ(utf8_from_utf16le(bytes.data(), bytes.size()), text);
    const std::vector<std::uint8_t> cut = {0x41, 0x00, 0x00, 0x00, 0x42, 0x00};
    EXPECT_EQ(utf8_from_utf16le(cut.data(), cut.size()), "A");
    // The odd byte 0x41 is dropped, which leaves the high surrogate D800 without a partner.
    const std::vector<std::uint8_t> lone = {0x00, 0xd8, 0x41};
    EXPECT_EQ(utf8_from_utf16le(lone.data(), lone.size()), "\uFFFD");
}

}  // namespace
}  // namespace talvik::testing

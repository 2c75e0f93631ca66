#include "rdp/session/frames/rdp_desktop_pixels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace talvik::rdp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 4>;

// A desktop of 5 x 4 pixels whose rows are 24 bytes apart (4 bytes past the last pixel), every
// byte 0x11, so that anything written where it should not be shows.
struct TestDesktop {
    static constexpr std::uint32_t width = 5;
    static constexpr std::uint32_t height = 4;
    static constexpr std::size_t stride = 24;
    Bytes bytes = Bytes(stride * height, 0x11);

    DesktopPixels pixels() { return DesktopPixels{bytes.data(), stride, width, height}; }
    Pixel at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = y * stride + x * 4;
        return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
    }
};

constexpr Pixel untouched{0x11, 0x11, 0x11, 0x11};
constexpr Pixel made_opaque{0x11, 0x11, 0x11, 0xFF};

// A bottom-up bitmap `width` pixels wide whose pixel at (x, y) counted from the top has the
// bytes blue = 0x10 + x, green = 0x20 + y, red = 0x30, unused = 0.
Bytes bitmap_bytes(std::uint32_t width, std::uint32_t height) {
    Bytes data;
    for (std::uint32_t row = height; row-- > 0;) {
        for (std::uint32_t x = 0; x < width; ++x) {
            data.insert(data.end(), {static_cast<std::uint8_t>(0x10 + x),
                                     static_cast<std::uint8_t>(0x20 + row), 0x30, 0x00});
        }
    }
    return data;
}

// What that bitmap's pixel (x, y) becomes on the desktop.
Pixel drawn(std::uint32_t x, std::uint32_t y) {
    return {0x30, static_cast<std::uint8_t>(0x20 + y), static_cast<std::uint8_t>(0x10 + x), 0xFF};
}

TEST(DesktopPixels, BitmapsAreDrawnTopDownInRgbaOpaqueAndClipped) {
    struct Case {
        const char* name;
        std::uint32_t x, y, width, height;  // where the update puts the bitmap
        DirtyRect expected;
    };
    // The bitmap is 4 x 3 pixels.
    const Case cases[] = {
        {"inside", 1, 1, 3, 2, {1, 1, 3, 2}},         // the padding column stays out
        {"at the corner", 3, 2, 3, 3, {3, 2, 2, 2}},  // cut at the right and the bottom
        {"wider than the bitmap", 0, 0, 9, 9, {0, 0, 4, 3}},
        {"right of the desktop", 5, 0, 2, 2, {0, 0, 0, 0}},
        {"below the desktop", 0, 4, 2, 2, {0, 0, 0, 0}},
    };
    const Bytes data = bitmap_bytes(4, 3);
    for (const Case& c : cases) {
        TestDesktop desktop;
        const auto rect = draw_bottom_up_bitmap(desktop.pixels(), BottomUpBitmap{data, 4, 3}, c.x,
                                                c.y, c.width, c.height);
        ASSERT_TRUE(rect.has_value()) << c.name;
        EXPECT_EQ(*rect, c.expected) << c.name;
        for (std::uint32_t y = 0; y < TestDesktop::height; ++y) {
            for (std::uint32_t x = 0; x < TestDesktop::width; ++x) {
                const bool inside = x >= rect->x && x < rect->x + rect->width && y >= rect->y &&
                                    y < rect->y + rect->height;
                EXPECT_EQ(desktop.at(x, y), inside ? drawn(x - c.x, y - c.y) : untouched)
                    << c.name << " at " << x << "," << y;
            }
        }
        // The bytes past each row's last pixel are the image's padding.
        for (std::uint32_t y = 0; y < TestDesktop::height; ++y) {
            EXPECT_EQ(desktop.bytes[y * TestDesktop::stride + 20], 0x11) << c.name;
        }
    }
}

TEST(DesktopPixels, ABitmapWithTooFewBytesIsLeftAlone) {
    Bytes data = bitmap_bytes(4, 3);
    data.pop_back();
    TestDesktop desktop;
    EXPECT_FALSE(draw_bottom_up_bitmap(desktop.pixels(), BottomUpBitmap{data, 4, 3}, 0, 0, 4, 3));
    EXPECT_EQ(desktop.bytes, TestDesktop().bytes);
    // A bitmap whose size would overflow any product of its sides.
    EXPECT_FALSE(draw_bottom_up_bitmap(desktop.pixels(),
                                       BottomUpBitmap{data, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0, 0, 1, 1));
}

TEST(DesktopPixels, MakeOpaqueSetsOnlyTheAlphaOfTheClippedRectangle) {
    TestDesktop desktop;
    make_opaque(desktop.pixels(), -2, 2, 4, 9);  // x -2 to 2, y 2 to the bottom
    for (std::uint32_t y = 0; y < TestDesktop::height; ++y) {
        for (std::uint32_t x = 0; x < TestDesktop::width; ++x) {
            const bool inside = x < 2 && y >= 2;
            EXPECT_EQ(desktop.at(x, y), inside ? made_opaque : untouched) << x << "," << y;
        }
    }
    const Bytes before = desktop.bytes;
    make_opaque(desktop.pixels(), 5, 0, 3, 3);  // right of the desktop
    make_opaque(desktop.pixels(), 0, 0, 0, 3);  // empty
    EXPECT_EQ(desktop.bytes, before);
}

}  // namespace
}  // namespace talvik::rdp

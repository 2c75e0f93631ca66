#pragma once

// Part of the test server: a rectangle of the desktop cut into uncompressed bitmap tiles as a
// Bitmap Update carries them (bottom-up rows in the negotiated colour depth).

#include <cstdint>
#include <optional>
#include <vector>

#include "rdp_server/rdp_test_drawing.hpp"

namespace talvik::testing {

struct RdpBitmapTile {
    // The destination on the desktop.
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // The bitmap's own width: `width` rounded up to four pixels, so that every row fills whole
    // 32-bit words whatever the colour depth.
    std::uint16_t bitmap_width = 0;
    std::vector<std::uint8_t> data;
};

inline constexpr std::uint32_t rdp_tile_size = 64;

// Whether `bits_per_pixel` is one the tiles can be written in (32, 24 or 16).
bool rdp_tile_depth_supported(std::uint32_t bits_per_pixel);

// The tiles that cover the rectangle, which must lie on the desktop.
std::vector<RdpBitmapTile> rdp_bitmap_tiles(const RdpDesktopImage& image, std::uint32_t x,
                                            std::uint32_t y, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t bits_per_pixel);

}  // namespace talvik::testing

#include "rdp_server/rdp_bitmap_tiles.hpp"

#include <algorithm>

namespace talvik::testing {

namespace {

// Writes one pixel at `out` and returns the position after it.
std::uint8_t* put_pixel(std::uint8_t* out, std::uint32_t color, std::uint32_t bits_per_pixel) {
    const auto red = static_cast<std::uint8_t>((color >> 16) & 0xFF);
    const auto green = static_cast<std::uint8_t>((color >> 8) & 0xFF);
    const auto blue = static_cast<std::uint8_t>(color & 0xFF);
    if (bits_per_pixel == 16) {
        const auto value =
            static_cast<std::uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
        *out++ = static_cast<std::uint8_t>(value & 0xFF);
        *out++ = static_cast<std::uint8_t>(value >> 8);
        return out;
    }
    *out++ = blue;
    *out++ = green;
    *out++ = red;
    if (bits_per_pixel == 32) {
        // The fourth byte is unused, and servers leave it 0: a client must not show it as alpha.
        *out++ = 0x00;
    }
    return out;
}

RdpBitmapTile make_tile(const RdpDesktopImage& image, std::uint32_t x, std::uint32_t y,
                        std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_pixel) {
    RdpBitmapTile tile;
    tile.x = static_cast<std::uint16_t>(x);
    tile.y = static_cast<std::uint16_t>(y);
    tile.width = static_cast<std::uint16_t>(width);
    tile.height = static_cast<std::uint16_t>(height);
    tile.bitmap_width = static_cast<std::uint16_t>((width + 3) / 4 * 4);
    tile.data.resize(std::size_t{tile.bitmap_width} * height * (bits_per_pixel / 8));
    std::uint8_t* out = tile.data.data();
    // Bottom-up: the first row in the data is the rectangle's last.
    for (std::uint32_t row = height; row-- > 0;) {
        for (std::uint32_t column = 0; column < tile.bitmap_width; ++column) {
            // The padding repeats the last real pixel; the client clips it away.
            const std::uint32_t source_x = x + std::min(column, width - 1);
            out = put_pixel(out, image.at(source_x, y + row), bits_per_pixel);
        }
    }
    return tile;
}

}  // namespace

bool rdp_tile_depth_supported(std::uint32_t bits_per_pixel) {
    return bits_per_pixel == 32 || bits_per_pixel == 24 || bits_per_pixel == 16;
}

std::vector<RdpBitmapTile> rdp_bitmap_tiles(const RdpDesktopImage& image, std::uint32_t x,
                                            std::uint32_t y, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t bits_per_pixel) {
    std::vector<RdpBitmapTile> tiles;
    for (std::uint32_t top = y; top < y + height; top += rdp_tile_size) {
        const std::uint32_t rows = std::min(rdp_tile_size, y + height - top);
        for (std::uint32_t left = x; left < x + width; left += rdp_tile_size) {
            const std::uint32_t columns = std::min(rdp_tile_size, x + width - left);
            tiles.push_back(make_tile(image, left, top, columns, rows, bits_per_pixel));
        }
    }
    return tiles;
}

}  // namespace talvik::testing

#include "rdp_server/rdp_bitmap_tiles.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace talvik::testing {

namespace {

// Writes one pixel at 24 or 16 bits at `out` and returns the position after it.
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
    return out;
}

// 32 bits a pixel, a whole row at a time, so that a full-screen animation is held back by the
// client it measures rather than by the server: blue, green, red and the unused byte are the
// bytes of the colour 0xRRGGBB from the lowest up. Servers leave the unused byte 0, and a client
// must not show it as alpha. Bottom-up like the other depths.
void write_rows_32(const RdpDesktopImage& image, const RdpBitmapTile& tile, std::uint8_t* out) {
    static_assert(std::endian::native == std::endian::little);
    for (std::uint32_t row = tile.height; row-- > 0;) {
        const std::uint32_t* source = image.row(tile.y + row) + tile.x;
        for (std::uint32_t column = 0; column < tile.width; ++column, out += 4) {
            const std::uint32_t color = source[column] & 0xFFFFFFu;
            std::memcpy(out, &color, 4);
        }
        // The padding repeats the last real pixel.
        const std::uint32_t last = source[tile.width - 1] & 0xFFFFFFu;
        for (std::uint32_t column = tile.width; column < tile.bitmap_width; ++column, out += 4) {
            std::memcpy(out, &last, 4);
        }
    }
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
    if (bits_per_pixel == 32) {
        write_rows_32(image, tile, out);
        return tile;
    }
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

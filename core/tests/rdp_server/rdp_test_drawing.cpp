/*
 * Works out desktop colours in two ways that must agree: for a single pixel by walking through the
 * paints, and for a whole image by applying them to stored pixels. Both take the colour from
 * paint_color_at, so they match as long as the paints come in the same order. The animation's
 * colours depend on nothing but the frame number and the position.
 */
#include "rdp_server/rdp_test_drawing.hpp"

#include <algorithm>

namespace talvik::testing {

namespace {

bool covers(const RdpPaint& paint, std::uint32_t x, std::uint32_t y) {
    // The right and bottom edges are exclusive: x 10 with width 5 covers columns 10 to 14.
    return x >= paint.x && y >= paint.y && x < std::uint32_t{paint.x} + paint.width &&
           y < std::uint32_t{paint.y} + paint.height;
}

}  // namespace

std::uint32_t paint_color_at(const RdpPaint& paint, std::uint32_t x, std::uint32_t y) {
    if (paint.cell == 0) {
        return paint.color;
    }
    // With x 20 and cell 8, pixel 30 is in column 1; in row 0 the sum is odd, which gives
    // `second_color`. A pixel left of or above the rectangle would wrap around in the unsigned
    // subtraction.
    const std::uint32_t column = (x - paint.x) / paint.cell;
    const std::uint32_t row = (y - paint.y) / paint.cell;
    return (column + row) % 2 == 0 ? paint.color : paint.second_color;
}

std::uint32_t expected_desktop_color(std::uint32_t background, const std::vector<RdpPaint>& paints,
                                     std::uint32_t x, std::uint32_t y) {
    std::uint32_t color = background;
    for (const auto& paint : paints) {
        // There is no early exit, because a later paint hides an earlier one.
        if (covers(paint, x, y)) {
            color = paint_color_at(paint, x, y);
        }
    }
    return color;
}

std::uint32_t animation_color(std::uint64_t frame, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t column = x / rdp_animation_tile;
    const std::uint64_t row = y / rdp_animation_tile;
    // The mask keeps the channel in one byte: frame 40 in column 0 gives 280, which becomes 24.
    const std::uint32_t red = static_cast<std::uint32_t>((frame * 7 + column * 29) & 0xff);
    const std::uint32_t green = static_cast<std::uint32_t>((frame * 3 + row * 41) & 0xff);
    const std::uint32_t blue = static_cast<std::uint32_t>((frame * 11 + column + row) & 0xff);
    return red << 16 | green << 8 | blue;
}

RdpDesktopImage::RdpDesktopImage(std::uint32_t width, std::uint32_t height,
                                 std::uint32_t background)
    : width_(width), height_(height), pixels_(std::size_t{width} * height, background) {}

void RdpDesktopImage::paint(const RdpPaint& paint) {
    const std::uint32_t right =
        std::min<std::uint32_t>(std::uint32_t{paint.x} + paint.width, width_);
    const std::uint32_t bottom =
        std::min<std::uint32_t>(std::uint32_t{paint.y} + paint.height, height_);
    // A paint that starts beyond an edge leaves its loop without a single step.
    for (std::uint32_t y = paint.y; y < bottom; ++y) {
        for (std::uint32_t x = paint.x; x < right; ++x) {
            pixels_[std::size_t{y} * width_ + x] = paint_color_at(paint, x, y);
        }
    }
}

void RdpDesktopImage::animate(std::uint64_t frame) {
    for (std::uint32_t y = 0; y < height_; ++y) {
        std::uint32_t* row = &pixels_[std::size_t{y} * width_];
        for (std::uint32_t x = 0; x < width_; x += rdp_animation_tile) {
            // The last tile is cut at the edge: a width of 100 gives columns 0 to 63 and 64 to 99.
            const std::uint32_t end = std::min(x + rdp_animation_tile, width_);
            std::fill(row + x, row + end, animation_color(frame, x, y));
        }
    }
}

}  // namespace talvik::testing

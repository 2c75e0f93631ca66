#pragma once

// The test server's desktop: a background colour with solid fills and checkerboards painted over
// it, so that a client test can say which colour every pixel must have. Colours are 0xRRGGBB.

#include <cstdint>
#include <vector>

namespace talvik::testing {

struct RdpPaint {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t color = 0;
    // Non-zero: a checkerboard of cell x cell squares, `color` in the top-left square of the
    // rectangle and `second_color` in its neighbours.
    std::uint16_t cell = 0;
    std::uint32_t second_color = 0;
};

// The colour `paint` gives (x, y), which lies inside its rectangle.
std::uint32_t paint_color_at(const RdpPaint& paint, std::uint32_t x, std::uint32_t y);

// The colour at (x, y) after painting `paints`, in order, over `background`.
std::uint32_t expected_desktop_color(std::uint32_t background, const std::vector<RdpPaint>& paints,
                                     std::uint32_t x, std::uint32_t y);

// The animated desktop's colour at (x, y) in frame `frame` (counted from 0): squares of
// rdp_animation_tile pixels whose colours all change from one frame to the next.
inline constexpr std::uint32_t rdp_animation_tile = 64;
std::uint32_t animation_color(std::uint64_t frame, std::uint32_t x, std::uint32_t y);

class RdpDesktopImage {
  public:
    RdpDesktopImage(std::uint32_t width, std::uint32_t height, std::uint32_t background);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels_[y * width_ + x]; }
    // The pixels of row y, left to right.
    const std::uint32_t* row(std::uint32_t y) const { return &pixels_[std::size_t{y} * width_]; }

    // Paints the part of `paint` that lies on the desktop.
    void paint(const RdpPaint& paint);
    // Fills the desktop with animation frame `frame`.
    void animate(std::uint64_t frame);

  private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint32_t> pixels_;
};

}  // namespace talvik::testing

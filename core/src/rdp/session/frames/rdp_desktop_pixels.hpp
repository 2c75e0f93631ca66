#pragma once

// Drawing into the desktop image (32-bit RGBA, bytes red, green, blue, alpha) where the RDP
// stack's own path costs most: uncompressed 32-bit bitmaps, which the stack converts one pixel at
// a time through its generic colour conversion, and the pass that makes painted areas opaque.
// Both work a whole row at a time in a form the compiler turns into vector code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rdp/session/frames/rdp_frame_message.hpp"

namespace talvik::rdp {

// The desktop image as the stack keeps it, writable; a row is `stride` bytes apart from the next
// and holds at least width x 4 bytes.
struct DesktopPixels {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// An uncompressed bitmap as the server sends it: 32 bits a pixel in the bytes blue, green, red
// and one unused, rows of `width` pixels from the bottom row up.
struct BottomUpBitmap {
    std::span<const std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Draws the bitmap's top-left `width` x `height` pixels (no more than the bitmap has) with their
// top-left corner at (x, y), clipped to the desktop, every pixel opaque. Returns the rectangle
// drawn (width or height 0 when nothing of it falls on the desktop); nothing, and no pixel
// changed, when the bitmap's bytes are fewer than its width and height need.
std::optional<DirtyRect> draw_bottom_up_bitmap(const DesktopPixels& desktop,
                                               const BottomUpBitmap& bitmap, std::uint32_t x,
                                               std::uint32_t y, std::uint32_t width,
                                               std::uint32_t height);

// Sets the alpha byte of every pixel of the rectangle, clipped to the desktop, to 255.
void make_opaque(const DesktopPixels& desktop, std::int64_t x, std::int64_t y, std::int64_t width,
                 std::int64_t height);

}  // namespace talvik::rdp

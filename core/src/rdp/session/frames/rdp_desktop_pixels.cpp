#include "rdp/session/frames/rdp_desktop_pixels.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace talvik::rdp {

namespace {

// The pixel loops below read and write a pixel as one 32-bit word.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint32_t opaque_alpha = 0xFF000000u;

// Twice the pixels a step where the processor has AVX2, chosen once when the program loads.
// Not under ThreadSanitizer: the choice runs while the program is being loaded, before the
// sanitizer's runtime is up, and its instrumented code would crash there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TALVIK_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define TALVIK_PIXEL_LOOP
#endif

// One row of blue, green, red, unused into red, green, blue, 255.
TALVIK_PIXEL_LOOP void convert_row(const std::uint8_t* __restrict in, std::uint8_t* __restrict out,
                                   std::uint32_t pixels) {
    for (std::uint32_t i = 0; i < pixels; ++i) {
        std::uint32_t pixel;
        std::memcpy(&pixel, in + std::size_t{i} * 4, 4);
        pixel =
            ((pixel >> 16) & 0xFFu) | (pixel & 0xFF00u) | ((pixel & 0xFFu) << 16) | opaque_alpha;
        std::memcpy(out + std::size_t{i} * 4, &pixel, 4);
    }
}

TALVIK_PIXEL_LOOP void opaque_row(std::uint8_t* row, std::uint32_t pixels) {
    for (std::uint32_t i = 0; i < pixels; ++i) {
        std::uint32_t pixel;
        std::memcpy(&pixel, row + std::size_t{i} * 4, 4);
        pixel |= opaque_alpha;
        std::memcpy(row + std::size_t{i} * 4, &pixel, 4);
    }
}

}  // namespace

std::optional<DirtyRect> draw_bottom_up_bitmap(const DesktopPixels& desktop,
                                               const BottomUpBitmap& bitmap, std::uint32_t x,
                                               std::uint32_t y, std::uint32_t width,
                                               std::uint32_t height) {
    const std::uint64_t bitmap_row = std::uint64_t{bitmap.width} * 4;
    if (desktop.data == nullptr) {
        return std::nullopt;
    }
    if (bitmap_row != 0 && bitmap.height > bitmap.data.size() / bitmap_row) {
        return std::nullopt;
    }
    // Rectangles are 16-bit; so is every side the frame messages can carry.
    const std::uint32_t desktop_width = std::min<std::uint32_t>(desktop.width, 0xFFFF);
    const std::uint32_t desktop_height = std::min<std::uint32_t>(desktop.height, 0xFFFF);
    if (x >= desktop_width || y >= desktop_height) {
        return DirtyRect{};
    }
    const std::uint32_t columns = std::min({width, bitmap.width, desktop_width - x});
    const std::uint32_t rows = std::min({height, bitmap.height, desktop_height - y});
    for (std::uint32_t r = 0; r < rows; ++r) {
        // The bitmap's top row is its last in the data.
        const std::uint8_t* in = bitmap.data.data() + (bitmap.height - 1 - r) * bitmap_row;
        std::uint8_t* out =
            desktop.data + (std::size_t{y} + r) * desktop.stride + std::size_t{x} * 4;
        convert_row(in, out, columns);
    }
    return DirtyRect{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                     static_cast<std::uint16_t>(columns), static_cast<std::uint16_t>(rows)};
}

void make_opaque(const DesktopPixels& desktop, std::int64_t x, std::int64_t y, std::int64_t width,
                 std::int64_t height) {
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(x + width, desktop.width);
    const std::int64_t bottom = std::min<std::int64_t>(y + height, desktop.height);
    if (desktop.data == nullptr || right <= left || bottom <= top) {
        return;
    }
    for (std::int64_t row = top; row < bottom; ++row) {
        opaque_row(desktop.data + static_cast<std::size_t>(row) * desktop.stride +
                       static_cast<std::size_t>(left) * 4,
                   static_cast<std::uint32_t>(right - left));
    }
}

}  // namespace talvik::rdp

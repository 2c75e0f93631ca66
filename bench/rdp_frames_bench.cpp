// The frame path of an RDP session on a 1920 x 1080 desktop, each case against the plain copy of
// the same bytes (and, for drawing bitmaps, against the RDP stack's own conversion), in
// alternated rounds: each round times a run of operations of one side, then of the other, the
// side that goes first changing from round to round. Prints the median of the rounds with their
// spread and the ratio per round; it is a measurement, not a test.
//
// - full frame: a batch that needs a full update builds one message of the whole image
//   (8,294,432 bytes), queues it, pops it and releases it; against memcpy of the image's
//   8,294,400 pixel bytes into a buffer allocated and written beforehand. Goal: within 1.2x.
// - 50 small rectangles: one delta batch of 50 rectangles of 64 x 48 (50 messages); against
//   memcpy of the same rows into one buffer.
// - bitmap drawing: the uncompressed 32-bit bitmaps of a full-screen update (64 x 64 tiles,
//   rows bottom-up, blue green red unused) drawn opaque into the RGBA desktop; against the
//   stack's conversion of the same tiles (freerdp_image_copy, which the stack runs and then
//   copies the result twice more) and memcpy of the same rows.
//
//   rdp_frames_bench [rounds]

#include <freerdp/codec/color.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "rdp/session/frames/rdp_desktop_pixels.hpp"
#include "rdp/session/frames/rdp_frame_updates.hpp"

namespace {

using namespace talvik;
using Clock = std::chrono::steady_clock;
using rdp::DesktopImageView;
using rdp::DirtyRect;
using rdp::FrameState;

constexpr std::uint16_t width = 1920;
constexpr std::uint16_t height = 1080;
constexpr std::size_t image_bytes = std::size_t{width} * height * 4;
constexpr int operations_per_round = 40;

std::vector<std::uint8_t> desktop_pixels() {
    std::vector<std::uint8_t> pixels(image_bytes);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return pixels;
}

// Pops and releases every queued message, as the flush and the forwarder do between them.
std::size_t drain(FrameState& frames) {
    std::size_t bytes = 0;
    while (auto message = rdp::pop_outgoing_frame(frames.outgoing)) {
        bytes += message->size();
    }
    return bytes;
}

struct Tile {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> data;  // bottom-up, 4 bytes a pixel
};

std::vector<Tile> full_screen_tiles() {
    std::vector<Tile> tiles;
    for (std::uint32_t y = 0; y < height; y += 64) {
        for (std::uint32_t x = 0; x < width; x += 64) {
            Tile tile{x,
                      y,
                      std::min<std::uint32_t>(64, width - x),
                      std::min<std::uint32_t>(64, height - y),
                      {}};
            tile.data.resize(std::size_t{tile.width} * tile.height * 4);
            for (std::size_t i = 0; i < tile.data.size(); ++i) {
                tile.data[i] = static_cast<std::uint8_t>(i * 13 + x + y);
            }
            tiles.push_back(std::move(tile));
        }
    }
    return tiles;
}

// One side of a case: the time of one operation in milliseconds, a round's mean.
struct Side {
    const char* name;
    std::function<void()> operation;
    std::vector<double> rounds;
};

double time_round(const std::function<void()>& operation) {
    const auto start = Clock::now();
    for (int i = 0; i < operations_per_round; ++i) operation();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
           operations_per_round;
}

// Runs the sides in alternated rounds (after one round that is not counted) and prints them,
// each against the first.
void run_case(const char* title, std::vector<Side> sides, int rounds, const char* goal) {
    for (Side& side : sides) time_round(side.operation);
    std::vector<std::vector<double>> ratios(sides.size());
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> times(sides.size());
        for (std::size_t k = 0; k < sides.size(); ++k) {
            // Round by round the order turns, so that no side always follows the same one.
            const std::size_t index = (k + static_cast<std::size_t>(round)) % sides.size();
            times[index] = time_round(sides[index].operation);
        }
        for (std::size_t k = 0; k < sides.size(); ++k) {
            sides[k].rounds.push_back(times[k]);
            ratios[k].push_back(times[0] / times[k]);
        }
    }
    std::printf("%s\n", title);
    for (const Side& side : sides) {
        std::printf(
            "  %-24s %s\n", side.name,
            bench::describe(bench::spread_of(side.rounds), side.rounds.size(), "ms").c_str());
    }
    for (std::size_t k = 1; k < sides.size(); ++k) {
        const bench::Spread ratio = bench::spread_of(ratios[k]);
        std::printf("  talvik / %-15s median %.2f (%.2f to %.2f)%s\n", sides[k].name, ratio.median,
                    ratio.low, ratio.high, k == 1 ? goal : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    const std::vector<std::uint8_t> pixels = desktop_pixels();
    const DesktopImageView image{width, height, pixels};
    std::vector<std::uint8_t> target(image_bytes, 1);
    std::printf("1920 x 1080 desktop, %d alternated rounds of %d operations a side\n", rounds,
                operations_per_round);

    run_case("full frame: one message of the whole image built, queued, popped, released",
             {{"talvik frame build",
               [&] {
                   FrameState frames;  // a full frame is needed
                   rdp::queue_batch_frames(frames, image, {DirtyRect{0, 0, 1, 1}});
                   if (drain(frames) != image_bytes + rdp::frame_header_size) std::abort();
               },
               {}},
              {"memcpy",
               [&] {
                   std::memcpy(target.data(), pixels.data(), image_bytes);
                   asm volatile("" : : "r"(target.data()) : "memory");
               },
               {}}},
             rounds, " (goal: at most 1.2)");

    std::vector<DirtyRect> rects;
    for (std::uint16_t i = 0; i < 50; ++i) {
        rects.push_back(DirtyRect{static_cast<std::uint16_t>((i % 10) * 190 + 5),
                                  static_cast<std::uint16_t>((i / 10) * 210 + 5), 64, 48});
    }
    FrameState delta_frames;
    delta_frames.needs_full_frame = false;
    run_case("50 small rectangles: one delta batch of 50 messages of 64 x 48",
             {{"talvik frame build",
               [&] {
                   rdp::queue_batch_frames(delta_frames, image, rects);
                   if (drain(delta_frames) != 50 * (64 * 48 * 4 + rdp::frame_header_size))
                       std::abort();
               },
               {}},
              {"memcpy of the rows",
               [&] {
                   std::uint8_t* out = target.data();
                   for (const DirtyRect& rect : rects) {
                       for (std::uint32_t row = 0; row < rect.height; ++row) {
                           const std::size_t at =
                               ((std::size_t{rect.y} + row) * width + rect.x) * 4;
                           std::memcpy(out, pixels.data() + at, std::size_t{rect.width} * 4);
                           out += std::size_t{rect.width} * 4;
                       }
                   }
                   asm volatile("" : : "r"(target.data()) : "memory");
               },
               {}}},
             rounds, "");

    const std::vector<Tile> tiles = full_screen_tiles();
    const rdp::DesktopPixels desktop{target.data(), std::size_t{width} * 4, width, height};
    run_case("bitmap drawing: a full-screen update of uncompressed 32-bit 64 x 64 tiles",
             {{"talvik bitmap drawing",
               [&] {
                   for (const Tile& tile : tiles) {
                       const rdp::BottomUpBitmap bitmap{tile.data, tile.width, tile.height};
                       if (!rdp::draw_bottom_up_bitmap(desktop, bitmap, tile.x, tile.y, tile.width,
                                                       tile.height)) {
                           std::abort();
                       }
                   }
               },
               {}},
              {"stack's conversion",
               [&] {
                   for (const Tile& tile : tiles) {
                       if (!freerdp_image_copy(target.data(), PIXEL_FORMAT_RGBA32, width * 4,
                                               tile.x, tile.y, tile.width, tile.height,
                                               tile.data.data(), PIXEL_FORMAT_BGRA32, 0, 0, 0,
                                               nullptr, FREERDP_FLIP_VERTICAL)) {
                           std::abort();
                       }
                   }
               },
               {}},
              {"memcpy of the rows",
               [&] {
                   for (const Tile& tile : tiles) {
                       const std::size_t row_bytes = std::size_t{tile.width} * 4;
                       for (std::uint32_t row = 0; row < tile.height; ++row) {
                           std::memcpy(target.data() + (std::size_t{tile.y} + row) * width * 4 +
                                           std::size_t{tile.x} * 4,
                                       tile.data.data() + (tile.height - 1 - row) * row_bytes,
                                       row_bytes);
                       }
                   }
                   asm volatile("" : : "r"(target.data()) : "memory");
               },
               {}}},
             rounds, "");
    return 0;
}

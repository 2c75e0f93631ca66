// Building frame messages from a 1920 x 1080 RGBA desktop image: one full frame (the whole
// image, about 8 MB copied into a single message) and a batch of 50 small changed rectangles.
// The goal for the full frame is under 3 ms on a developer's machine.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rdp/session/rdp_frame_updates.hpp"

namespace {

using talvik::rdp::DesktopImageView;
using talvik::rdp::DirtyRect;
using talvik::rdp::FrameState;

constexpr std::uint16_t width = 1920;
constexpr std::uint16_t height = 1080;

std::vector<std::uint8_t> desktop_pixels() {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return pixels;
}

// Drains the queue the way the flush does, so every message is built and released.
std::size_t drain(FrameState& frames) {
    std::size_t bytes = 0;
    while (auto message = talvik::rdp::pop_outgoing_frame(frames.outgoing)) {
        benchmark::DoNotOptimize(message->data());
        bytes += message->size();
    }
    return bytes;
}

void full_frame(benchmark::State& state) {
    const std::vector<std::uint8_t> pixels = desktop_pixels();
    const DesktopImageView image{width, height, pixels};
    std::size_t bytes = 0;
    for (auto _ : state) {
        FrameState frames;  // a full frame is needed
        talvik::rdp::queue_batch_frames(frames, image, {DirtyRect{0, 0, 1, 1}});
        bytes += drain(frames);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(full_frame)->Unit(benchmark::kMillisecond);

// 50 rectangles of 64 x 48 on a grid, none touching another, as one delta batch.
void fifty_small_rects(benchmark::State& state) {
    const std::vector<std::uint8_t> pixels = desktop_pixels();
    const DesktopImageView image{width, height, pixels};
    std::vector<DirtyRect> rects;
    for (std::uint16_t i = 0; i < 50; ++i) {
        rects.push_back(DirtyRect{static_cast<std::uint16_t>((i % 10) * 190 + 5),
                                  static_cast<std::uint16_t>((i / 10) * 210 + 5), 64, 48});
    }
    std::size_t bytes = 0;
    FrameState frames;
    frames.needs_full_frame = false;
    for (auto _ : state) {
        talvik::rdp::queue_batch_frames(frames, image, rects);
        bytes += drain(frames);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["messages_per_batch"] = 50;
}
BENCHMARK(fifty_small_rects)->Unit(benchmark::kMicrosecond);

// The copy alone, for comparison with the full batch above.
void copy_whole_image(benchmark::State& state) {
    const std::vector<std::uint8_t> pixels = desktop_pixels();
    const DesktopImageView image{width, height, pixels};
    for (auto _ : state) {
        auto message = talvik::rdp::copy_rect(image, talvik::rdp::FrameKind::full, 1,
                                              DirtyRect{0, 0, width, height});
        benchmark::DoNotOptimize(message->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}
BENCHMARK(copy_whole_image)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

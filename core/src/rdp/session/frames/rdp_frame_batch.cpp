#include <algorithm>
#include <limits>
#include <utility>

#include "rdp/session/frames/rdp_frame_updates.hpp"

namespace talvik::rdp {

namespace {

// Whole rows per message: as many as fit 8 MiB of pixels, a zero width counting as one byte a
// row, and never more than the rectangle has.
std::uint32_t rows_per_band(const DirtyRect& rect) {
    const std::uint32_t row_bytes = rect.width == 0 ? 1u : std::uint32_t{rect.width} * 4;
    return std::min<std::uint32_t>(max_frame_payload / row_bytes, rect.height);
}

bool has_area(const DirtyRect& rect) {
    return rect.width != 0 && rect.height != 0;
}

}  // namespace

std::uint64_t next_frame_sequence(FrameState& frames) {
    if (frames.frame_sequence != std::numeric_limits<std::uint64_t>::max()) {
        ++frames.frame_sequence;
    }
    return frames.frame_sequence;
}

bool queue_resize_frame(FrameState& frames, std::uint16_t desktop_width,
                        std::uint16_t desktop_height) {
    FrameDescription resize;
    resize.sequence = next_frame_sequence(frames);
    resize.desktop_width = desktop_width;
    resize.desktop_height = desktop_height;
    resize.kind = static_cast<std::uint8_t>(FrameKind::resize);
    auto message = build_frame_message(std::move(resize));
    if (!message) {
        return false;
    }
    push_outgoing_frame(frames.outgoing, std::move(*message), true);
    return true;
}

void queue_batch_frames(FrameState& frames, const DesktopImageView& image,
                        std::vector<DirtyRect> dirty) {
    const FrameKind kind = frames.needs_full_frame ? FrameKind::full : FrameKind::delta;
    std::vector<DirtyRect> rects = merge_dirty_rects(std::move(dirty));
    // The changed rectangles alone would leave the areas of dropped deltas stale on the screen.
    if (kind == FrameKind::full && std::any_of(rects.begin(), rects.end(), has_area)) {
        rects.assign(1, DirtyRect{0, 0, image.width, image.height});
    }
    bool queued_full = false;
    for (const DirtyRect& rect : rects) {
        if (rect.height == 0) {
            continue;
        }
        const std::uint32_t band_rows = rows_per_band(rect);
        for (std::uint32_t first = 0; first < rect.height; first += band_rows) {
            const std::uint64_t sequence = next_frame_sequence(frames);
            const auto top = std::min<std::uint32_t>(std::uint32_t{rect.y} + first, 0xFFFF);
            const auto rows = std::min<std::uint32_t>(band_rows, rect.height - first);
            const DirtyRect band{rect.x, static_cast<std::uint16_t>(top), rect.width,
                                 static_cast<std::uint16_t>(rows)};
            auto message = copy_rect(image, kind, sequence, band);
            if (!message) {
                continue;
            }
            const bool evicted =
                push_outgoing_frame(frames.outgoing, std::move(*message), kind == FrameKind::full);
            if (evicted && kind == FrameKind::delta) {
                frames.needs_full_frame = true;
            }
            queued_full = queued_full || kind == FrameKind::full;
        }
    }
    // Only a full update queued by this batch ends the need: a resize queued by a reactivation
    // earlier in the batch also leaves the queue non-empty, yet the interface still waits.
    if (queued_full) {
        frames.needs_full_frame = false;
    }
}

DirtyRect dirty_rect_of(const GraphicsUpdateOutput& update) {
    return DirtyRect{update.left, update.top,
                     static_cast<std::uint16_t>(update.right - update.left + 1),
                     static_cast<std::uint16_t>(update.bottom - update.top + 1)};
}

}  // namespace talvik::rdp

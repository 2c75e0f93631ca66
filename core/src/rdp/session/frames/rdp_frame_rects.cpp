#include <algorithm>
#include <cstdint>
#include <utility>

#include "rdp/session/frames/rdp_frame_message.hpp"

namespace talvik::rdp {

namespace {

// Edges in 32 bits, so that x + width never wraps.
struct Edges {
    std::uint32_t left;
    std::uint32_t top;
    std::uint32_t right;
    std::uint32_t bottom;
};

Edges edges_of(const DirtyRect& rect) {
    return Edges{rect.x, rect.y, std::uint32_t{rect.x} + rect.width,
                 std::uint32_t{rect.y} + rect.height};
}

// Overlapping, sharing an edge and touching at a corner all count as together.
bool apart(const DirtyRect& current, const DirtyRect& listed) {
    const Edges c = edges_of(current);
    const Edges l = edges_of(listed);
    return c.top > l.bottom || l.left > c.right || c.left > l.right || l.top > c.bottom;
}

std::uint16_t side(std::uint32_t low, std::uint32_t high) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(high - low, 0xFFFF));
}

DirtyRect bounding_box(const DirtyRect& a, const DirtyRect& b) {
    const Edges ea = edges_of(a);
    const Edges eb = edges_of(b);
    const std::uint32_t left = std::min(ea.left, eb.left);
    const std::uint32_t top = std::min(ea.top, eb.top);
    return DirtyRect{static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top),
                     side(left, std::max(ea.right, eb.right)),
                     side(top, std::max(ea.bottom, eb.bottom))};
}

}  // namespace

std::vector<DirtyRect> merge_dirty_rects(std::vector<DirtyRect> rects) {
    std::vector<DirtyRect> merged;
    merged.reserve(rects.size());
    while (!rects.empty()) {
        DirtyRect current = rects.back();
        rects.pop_back();
        // Each merge grows the current rectangle, which may now reach rectangles passed over
        // before, so the scan starts again from the front.
        std::size_t index = 0;
        while (index < merged.size()) {
            if (apart(current, merged[index])) {
                ++index;
                continue;
            }
            current = bounding_box(current, merged[index]);
            merged[index] = merged.back();
            merged.pop_back();
            index = 0;
        }
        merged.push_back(current);
    }
    return merged;
}

}  // namespace talvik::rdp

/*
 * Checks merge_dirty_rects with a table of small hand-made cases and then with a computed set of
 * rectangles. The table compares exact results, while the second test checks two properties: no
 * two results touch, and no input area is lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rdp/session/frames/rdp_frame_message.hpp"

namespace talvik::rdp {
namespace {

using Rects = std::vector<DirtyRect>;

// Merging gives no order a caller may rely on; compare as sets.
Rects sorted(Rects rects) {
    // Compares all four fields, so equal collections end up in the same order even when rectangles
    // share a corner.
    std::sort(rects.begin(), rects.end(), [](const DirtyRect& a, const DirtyRect& b) {
        return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
    });
    return rects;
}

TEST(MergeDirtyRects, TouchingOrOverlappingRectanglesBecomeTheirBoundingBox) {
    struct Case {
        const char* what;
        Rects input;
        Rects expected;
    };
    // A rectangle is x, y, width, height, and its far edge is x + width. {0, 0, 10, 10} ends at
    // 10, so one that starts at 10 touches it and one that starts at 11 does not.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one", {{5, 6, 7, 8}}, {{5, 6, 7, 8}}},
        {"only a corner shared", {{0, 0, 10, 10}, {10, 10, 5, 5}}, {{0, 0, 15, 15}}},
        {"one pixel apart", {{0, 0, 10, 10}, {11, 0, 5, 5}}, {{0, 0, 10, 10}, {11, 0, 5, 5}}},
        {"an edge shared", {{0, 0, 10, 10}, {0, 10, 10, 3}}, {{0, 0, 10, 13}}},
        {"one above the other, apart", {{0, 0, 4, 4}, {0, 5, 4, 4}}, {{0, 0, 4, 4}, {0, 5, 4, 4}}},
        {"inside", {{0, 0, 100, 100}, {10, 10, 5, 5}}, {{0, 0, 100, 100}}},
        {"duplicates", {{3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}}, {{3, 3, 3, 3}}},
        // The first two are apart; the third reaches both, and the grown box is checked
        // against everything again.
        {"a bridge", {{0, 0, 2, 2}, {10, 0, 2, 2}, {1, 0, 10, 1}}, {{0, 0, 12, 2}}},
        {"a chain", {{0, 0, 2, 2}, {2, 2, 2, 2}, {4, 4, 2, 2}, {6, 6, 2, 2}}, {{0, 0, 8, 8}}},
        {"empty rectangles touch too", {{5, 5, 0, 0}, {0, 0, 5, 5}}, {{0, 0, 5, 5}}},
        // Edges beyond 65535 are compared without wrapping and the box is limited.
        {"beyond 16 bits", {{65535, 0, 65535, 1}, {0, 0, 65535, 1}}, {{0, 0, 65535, 1}}},
        {"far edge not wrapped",
         {{65000, 0, 1000, 1}, {0, 10, 10, 1}},
         {{65000, 0, 1000, 1}, {0, 10, 10, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted(merge_dirty_rects(c.input)), sorted(c.expected)) << c.what;
    }
}

TEST(MergeDirtyRects, NoTwoResultsTouch) {
    Rects grid;
    // The positions are computed rather than random, so a failure repeats with the same indices.
    for (std::uint16_t i = 0; i < 40; ++i) {
        grid.push_back(DirtyRect{static_cast<std::uint16_t>((i * 37) % 300),
                                 static_cast<std::uint16_t>((i * 53) % 200), 9, 7});
    }
    const Rects merged = merge_dirty_rects(grid);
    for (std::size_t a = 0; a < merged.size(); ++a) {
        for (std::size_t b = a + 1; b < merged.size(); ++b) {
            const DirtyRect& p = merged[a];
            const DirtyRect& q = merged[b];
            // The 16-bit fields are promoted to int before the addition, so a far edge cannot wrap
            // here. The comparison is strict because rectangles that merely share an edge count as
            // touching.
            const bool apart = p.y > q.y + q.height || q.x > p.x + p.width || p.x > q.x + q.width ||
                               q.y > p.y + p.height;
            EXPECT_TRUE(apart) << a << " and " << b;
        }
    }
    // Every input rectangle lies inside one result.
    for (const DirtyRect& r : grid) {
        // Needed beside the pair check above, which a merge that returned nothing at all would
        // also pass.
        EXPECT_TRUE(std::any_of(merged.begin(), merged.end(), [&](const DirtyRect& m) {
            return m.x <= r.x && m.y <= r.y && r.x + r.width <= m.x + m.width &&
                   r.y + r.height <= m.y + m.height;
        }));
    }
}

}  // namespace
}  // namespace talvik::rdp

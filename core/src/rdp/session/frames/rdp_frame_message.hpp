#pragma once

// Frame messages: how a rectangle of the remote desktop travels to the interface's canvas.
// A message is a 32-byte little-endian header followed by the rectangle's RGBA pixels:
//
//   offset  width  field
//        0      4  magic "TKVB"
//        4      1  version, 1
//        5      1  kind: 1 full update, 2 delta update, 3 resize
//        6      2  reserved, 0
//        8      8  sequence number of the session
//       16      2  desktop width (1 to 8192)
//       18      2  desktop height (1 to 8192)
//       20      2  x
//       22      2  y
//       24      2  width
//       26      2  height
//       28      4  payload length: width x height x 4, at most 8 MiB
//       32         pixels, rows top to bottom, each row left to right, bytes R G B A
//
// A message's bytes are never changed once it is built.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "rdp/session/config/rdp_config.hpp"
#include "rdp/session/rdp_error.hpp"

namespace talvik::rdp {

enum class FrameKind : std::uint8_t {
    full = 1,    // drawn whatever its number; ends the interface's wait for a full update
    delta = 2,   // drawn only right after the previous number
    resize = 3,  // the desktop has the header's size; the interface waits for a full update
};

inline constexpr std::size_t frame_header_size = 32;
inline constexpr std::uint8_t frame_version = 1;
inline constexpr std::uint32_t max_frame_payload = 8'388'608;  // 0x800000

// Everything a message says. kind is a byte: the builder checks only what it must to keep the
// interface's reading rules, and leaves kinds other than resize to their callers.
struct FrameDescription {
    std::vector<std::uint8_t> payload;
    std::uint64_t sequence = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t reserved = 0;
    std::uint16_t desktop_width = 0;
    std::uint16_t desktop_height = 0;
    std::uint8_t kind = 0;
};

enum class FrameError : std::uint8_t {
    InvalidDesktopSize,
    InvalidRect,
    InvalidPayload,
};

// The message's bytes, exactly 32 + payload length. Checked in this order: the desktop size;
// for a resize an empty rectangle and payload; for any other kind a non-empty rectangle inside
// the desktop and a payload of width x height x 4 bytes, at most 8 MiB.
Result<std::vector<std::uint8_t>, FrameError> build_frame_message(FrameDescription description);

// A rectangle of desktop pixels.
struct DirtyRect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const DirtyRect&, const DirtyRect&) = default;
};

// The desktop image as the RDP stack keeps it: 32-bit RGBA, rows without padding. The pixels
// belong to the stack; this only looks at them.
struct DesktopImageView {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::span<const std::uint8_t> pixels;
};

// The message for one rectangle of the image, built with the image's size as the desktop size.
// The rows are copied straight into the message's buffer, which is allocated once at its final
// size, and only after the rectangle has been checked, so a bad rectangle costs no allocation.
// IoFailure when a row would reach past the image's pixels or the message cannot be built.
Result<std::vector<std::uint8_t>, RdpError> copy_rect(const DesktopImageView& image, FrameKind kind,
                                                      std::uint64_t sequence, DirtyRect rect);

// A list in which no two rectangles overlap or touch (a shared edge or corner counts as
// touching): each such group is replaced by its bounding box, limited to 65535 a side.
std::vector<DirtyRect> merge_dirty_rects(std::vector<DirtyRect> rects);

}  // namespace talvik::rdp

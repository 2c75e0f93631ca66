#include "rdp/session/frames/rdp_frame_message.hpp"

#include <array>
#include <utility>

namespace talvik::rdp {

namespace {

// The header fields without the payload, checked before anything is allocated.
struct Header {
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

constexpr auto resize_kind = static_cast<std::uint8_t>(FrameKind::resize);

std::uint64_t pixel_bytes(std::uint16_t width, std::uint16_t height) {
    return std::uint64_t{width} * height * 4;
}

// The payload length the header will carry, or why the header is refused.
Result<std::uint32_t, FrameError> check_header(const Header& header, std::size_t payload_size) {
    if (header.desktop_width == 0 || header.desktop_width > max_desktop_side ||
        header.desktop_height == 0 || header.desktop_height > max_desktop_side) {
        return fail(FrameError::InvalidDesktopSize);
    }
    if (header.kind == resize_kind) {
        if (payload_size != 0 || header.width != 0 || header.height != 0) {
            return fail(FrameError::InvalidPayload);
        }
        return 0u;
    }
    // Sums in 32 bits: x + width may exceed 65535.
    if (header.width == 0 || header.height == 0 ||
        std::uint32_t{header.x} + header.width > header.desktop_width ||
        std::uint32_t{header.y} + header.height > header.desktop_height) {
        return fail(FrameError::InvalidRect);
    }
    const std::uint64_t expected = pixel_bytes(header.width, header.height);
    if (payload_size != expected || expected > max_frame_payload) {
        return fail(FrameError::InvalidPayload);
    }
    return static_cast<std::uint32_t>(expected);
}

template <class T>
void put_le(std::uint8_t* out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void write_header(std::uint8_t* out, const Header& header, std::uint32_t payload_length) {
    out[0] = 'T';
    out[1] = 'K';
    out[2] = 'V';
    out[3] = 'B';
    out[4] = frame_version;
    out[5] = header.kind;
    put_le(out + 6, header.reserved);
    put_le(out + 8, header.sequence);
    put_le(out + 16, header.desktop_width);
    put_le(out + 18, header.desktop_height);
    put_le(out + 20, header.x);
    put_le(out + 22, header.y);
    put_le(out + 24, header.width);
    put_le(out + 26, header.height);
    put_le(out + 28, payload_length);
}

// The message's buffer, allocated once at its final size and holding the header so far; the
// payload is appended to it. Appending into reserved room writes each byte once, where a buffer
// sized up front would be zeroed first and then overwritten (for a full desktop that doubles
// the cost of building the message).
std::vector<std::uint8_t> message_with_header(const Header& header, std::uint32_t payload_length) {
    std::array<std::uint8_t, frame_header_size> head{};
    write_header(head.data(), header, payload_length);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(frame_header_size + payload_length);
    bytes.insert(bytes.end(), head.begin(), head.end());
    return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>, FrameError> build_frame_message(FrameDescription description) {
    const Header header{description.sequence,
                        description.x,
                        description.y,
                        description.width,
                        description.height,
                        description.reserved,
                        description.desktop_width,
                        description.desktop_height,
                        description.kind};
    const auto payload_length = check_header(header, description.payload.size());
    if (!payload_length) {
        return fail(payload_length.error());
    }
    std::vector<std::uint8_t> bytes = message_with_header(header, *payload_length);
    bytes.insert(bytes.end(), description.payload.begin(), description.payload.end());
    return bytes;
}

Result<std::vector<std::uint8_t>, RdpError> copy_rect(const DesktopImageView& image, FrameKind kind,
                                                      std::uint64_t sequence, DirtyRect rect) {
    const Header header{sequence,    rect.x,       rect.y,
                        rect.width,  rect.height,  0,
                        image.width, image.height, static_cast<std::uint8_t>(kind)};
    const std::uint64_t payload_size =
        kind == FrameKind::resize ? 0 : pixel_bytes(rect.width, rect.height);
    const auto payload_length = check_header(header, static_cast<std::size_t>(payload_size));
    if (!payload_length) {
        return fail(RdpError::IoFailure);
    }
    const std::size_t row_bytes = std::size_t{rect.width} * 4;
    const std::size_t image_row_bytes = std::size_t{image.width} * 4;
    const std::size_t first_row = (std::size_t{rect.y} * image.width + rect.x) * 4;
    // Rows start further into the image one after another, so checking the last row checks all.
    if (rect.height != 0 &&
        first_row + (rect.height - 1) * image_row_bytes + row_bytes > image.pixels.size()) {
        return fail(RdpError::IoFailure);
    }
    std::vector<std::uint8_t> bytes = message_with_header(header, *payload_length);
    if (*payload_length == 0) {
        return bytes;
    }
    const std::uint8_t* rows = image.pixels.data() + first_row;
    if (row_bytes == image_row_bytes) {
        // Rows as wide as the image lie one after another: one block.
        bytes.insert(bytes.end(), rows, rows + std::size_t{rect.height} * row_bytes);
        return bytes;
    }
    for (std::size_t r = 0; r < rect.height; ++r) {
        const std::uint8_t* row = rows + r * image_row_bytes;
        bytes.insert(bytes.end(), row, row + row_bytes);
    }
    return bytes;
}

}  // namespace talvik::rdp

/*
 * Reads and writes big-endian integers and length-prefixed strings. Each read checks the bytes
 * left before it consumes them, so a failed read returns nullopt with the position unchanged,
 * while writes append to one buffer and return the writer for chaining.
 */
#include "agent/protocol/wire.hpp"

#include <limits>

namespace talvik::agent {

std::optional<std::uint8_t> WireReader::byte() {
    if (remaining() < 1) {
        return std::nullopt;
    }
    return input_[position_++];
}

std::optional<std::uint32_t> WireReader::u32() {
    if (remaining() < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // Bytes 00 00 01 02 build up 0, 0, 1 and then (1 << 8) | 2 = 258.
        value = (value << 8) | input_[position_++];
    }
    return value;
}

std::optional<std::uint64_t> WireReader::u64() {
    if (remaining() < 8) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | input_[position_++];
    }
    return value;
}

std::optional<ByteView> WireReader::string() {
    const std::size_t start = position_;
    const auto length = u32();
    // A length of 5 with 3 bytes left fails; u32() has already moved past the prefix by then, so
    // the position is put back.
    if (!length || *length > remaining()) {
        position_ = start;
        return std::nullopt;
    }
    const ByteView value = input_.subspan(position_, *length);
    position_ += *length;
    return value;
}

WireWriter& WireWriter::byte(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

WireWriter& WireWriter::u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
}

WireWriter& WireWriter::string(ByteView value) {
    // Every string we write is far below 4 GiB: the agent's messages are bounded well below it.
    u32(static_cast<std::uint32_t>(value.size()));
    return raw(value);
}

WireWriter& WireWriter::raw(ByteView value) {
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
}

}  // namespace talvik::agent

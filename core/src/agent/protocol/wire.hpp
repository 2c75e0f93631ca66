#pragma once

// The SSH wire encoding (RFC 4251 section 5) as the agent protocol uses it: big-endian 32-bit
// integers and length-prefixed strings. The reader never reads past its input and never
// allocates: a string is a view into the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "agent/protocol/bytes.hpp"

namespace talvik::agent {

class WireReader {
  public:
    explicit WireReader(ByteView input) : input_(input) {}

    std::optional<std::uint8_t> byte();
    std::optional<std::uint32_t> u32();
    std::optional<std::uint64_t> u64();
    // A length-prefixed string; nothing is consumed when the length runs past the input.
    std::optional<ByteView> string();

    std::size_t remaining() const { return input_.size() - position_; }
    bool at_end() const { return remaining() == 0; }

  private:
    ByteView input_;
    std::size_t position_ = 0;
};

class WireWriter {
  public:
    WireWriter& byte(std::uint8_t value);
    WireWriter& u32(std::uint32_t value);
    WireWriter& string(ByteView value);
    WireWriter& string(std::string_view value) { return string(as_bytes(value)); }
    // Raw bytes without a length.
    WireWriter& raw(ByteView value);

    const Bytes& bytes() const& { return bytes_; }
    Bytes bytes() && { return std::move(bytes_); }

  private:
    Bytes bytes_;
};

}  // namespace talvik::agent

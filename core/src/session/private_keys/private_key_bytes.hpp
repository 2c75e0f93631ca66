#pragma once

// Byte-level helpers of the key-file readers: buffers that wipe themselves, the SSH wire format
// (RFC 4251 uint32, string and mpint) and the text encodings key files use. Everything here may
// hold key material, so every buffer is a SecretBytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/secret.hpp"

namespace talvik::session::key_format {

using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;
using Bytes = std::span<const std::uint8_t>;

inline Bytes as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
bool equal_bytes(Bytes a, std::string_view b);

// Reads the SSH wire format from a buffer it does not own; every read is bounded by what is
// left, and a failed read leaves the position where it was.
class WireReader {
  public:
    explicit WireReader(Bytes bytes) : bytes_(bytes) {}

    std::optional<std::uint32_t> u32();
    std::optional<Bytes> string();
    // A string that must be exactly `expected`.
    bool string_equal(std::string_view expected);
    // An mpint that is greater than zero, in its shortest form, of at most `max_size` bytes.
    std::optional<Bytes> positive_mpint(std::size_t max_size);
    // `count` raw bytes.
    std::optional<Bytes> raw(std::size_t count);

    std::size_t remaining() const { return bytes_.size() - position_; }
    bool at_end() const { return remaining() == 0; }

  private:
    Bytes bytes_;
    std::size_t position_ = 0;
};

void put_u32(SecretBytes& out, std::uint32_t value);
void put_string(SecretBytes& out, Bytes bytes);
void put_string(SecretBytes& out, std::string_view text);
void put_raw(SecretBytes& out, Bytes bytes);

// Standard base64 with padding; nothing but the alphabet and the final padding is accepted.
std::optional<SecretBytes> decode_base64(std::string_view text);
// Appends the base64 text of `bytes` in lines of `line_length` characters, each ended by '\n'.
void append_base64_lines(Bytes bytes, std::size_t line_length, SecretBytes& out);
// Hexadecimal digits in either case, two per byte.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

}  // namespace talvik::session::key_format

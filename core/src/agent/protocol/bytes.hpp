/*
 * Names the byte types and converts between text and bytes without copying, so a view is valid
 * only as long as the storage it was made from.
 */
#pragma once

// Bytes as they travel to and from the agent.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace talvik::agent {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool same_bytes(ByteView a, ByteView b) {
    // The sizes are compared first because this form of std::equal would read past the end of a
    // shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace talvik::agent

/*
 * Brings desktop sizes into the permitted range; rdp_desktop_size fills in unset sides, then uses
 * the same clamp as direct callers.
 */
#include <algorithm>

#include "rdp/session/config/rdp_config.hpp"

namespace talvik::rdp {

DesktopSize clamp_desktop_size(std::uint32_t width, std::uint32_t height) {
    // Clearing the low bit after clamping cannot fall below the minimum, because 200 is even: 1367
    // becomes 1366, 201 becomes 200.
    const std::uint32_t w = std::clamp(width, min_desktop_side, max_desktop_side) & ~1u;
    const std::uint32_t h = std::clamp(height, min_desktop_side, max_desktop_side);
    return DesktopSize{static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
}

std::optional<DesktopSize> rdp_desktop_size(const std::optional<model::RdpConfig>& rdp) {
    if (!rdp) return std::nullopt;
    return clamp_desktop_size(rdp->width.value_or(default_desktop_size.width),
                              rdp->height.value_or(default_desktop_size.height));
}

}  // namespace talvik::rdp

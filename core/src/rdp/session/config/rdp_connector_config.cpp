/*
 * Derives the connection settings, channel list and server address from a saved host profile.
 * build_connector_config starts from the struct's defaults and overwrites what the profile
 * decides, taking protocols and channels from the helpers here. Nothing is kept between calls.
 */
#include "rdp/session/config/rdp_config.hpp"

namespace talvik::rdp {
namespace {

// The only device scale factors the protocol knows besides 100.
std::uint32_t device_scale_for(std::uint16_t scale_percent) {
    // A scale of 150 gives 100 here, while desktop_scale_factor still carries 150.
    return scale_percent == 140 || scale_percent == 180 ? scale_percent : 100;
}

}  // namespace

std::uint32_t requested_protocols(model::RdpSecurityPolicy security) {
    if (security == model::RdpSecurityPolicy::tls_only) return protocol_ssl;
    return protocol_ssl | protocol_hybrid | protocol_hybrid_ex;
}

bool rdp_clipboard_enabled(const model::HostProfile& profile) {
    // The presence test must come first, since the right side dereferences the optional.
    return !profile.rdp || profile.rdp->clipboard_enabled;
}

std::vector<RdpVirtualChannel> rdp_virtual_channels(const model::HostProfile& profile) {
    std::vector<RdpVirtualChannel> channels{RdpVirtualChannel::DynamicDisplayControl};
    if (rdp_clipboard_enabled(profile)) channels.push_back(RdpVirtualChannel::Clipboard);
    return channels;
}

RdpConnectorConfig build_connector_config(const model::HostProfile& profile,
                                          const SecretString& password, std::uint16_t width,
                                          std::uint16_t height) {
    RdpConnectorConfig config;
    // Stored as passed; the size is not clamped here.
    config.desktop_width = width;
    config.desktop_height = height;
    if (profile.rdp) {
        config.desktop_scale_factor = profile.rdp->scale_percent;
        config.device_scale_factor = device_scale_for(profile.rdp->scale_percent);
        // Stays in step with the protocol mask below: tls_only gives false and 0x01.
        config.nla_security = profile.rdp->security == model::RdpSecurityPolicy::nla_tls;
        config.requested_protocols = requested_protocols(profile.rdp->security);
        config.domain = profile.rdp->domain;
    }
    config.username = profile.username;
    config.password = password;
    config.channels = rdp_virtual_channels(profile);
    return config;
}

std::string_view strip_host_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        // The result still points into the caller's text and must not outlive it; "[]" becomes
        // empty.
        return host.substr(1, host.size() - 2);
    }
    return host;
}

RdpServerAddress rdp_server_address(const model::HostProfile& profile) {
    // Copying the view into a string lets the address outlive the profile.
    return RdpServerAddress{std::string(strip_host_brackets(profile.host)), profile.port};
}

}  // namespace talvik::rdp

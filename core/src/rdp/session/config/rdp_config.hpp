#pragma once

// What a saved RDP host turns into before a session connects: the desktop size, every setting
// the RDP stack's connection sequence sends to the server, the virtual channels, and the server
// address. These are plain values; the code that drives the RDP stack maps them onto the
// stack's own settings, so nothing here knows the stack's types.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.hpp"
#include "model/records/host_profile.hpp"

namespace talvik::rdp {

struct DesktopSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const DesktopSize&, const DesktopSize&) = default;
};

// Used when the profile has no RDP block, and for unset width or height.
inline constexpr DesktopSize default_desktop_size{1280, 800};
inline constexpr std::uint32_t min_desktop_side = 200;
inline constexpr std::uint32_t max_desktop_side = 8192;

// Each side into 200..8192; the width is then rounded down to an even number (the height is
// not). Used for the initial size and for every resize request.
DesktopSize clamp_desktop_size(std::uint32_t width, std::uint32_t height);

// None without an RDP block; otherwise the block's width and height (1280 and 800 when unset),
// clamped.
std::optional<DesktopSize> rdp_desktop_size(const std::optional<model::RdpConfig>& rdp);

// Flags of the requestedProtocols field of the security negotiation request.
inline constexpr std::uint32_t protocol_ssl = 0x00000001;
inline constexpr std::uint32_t protocol_hybrid = 0x00000002;
inline constexpr std::uint32_t protocol_hybrid_ex = 0x00000008;

// TLS plus CredSSP (0x0B) for nla_tls, TLS alone (0x01) for tls_only. Standard RDP security is
// never offered.
std::uint32_t requested_protocols(model::RdpSecurityPolicy security);

// The virtual channels attached to the connector, in attachment order.
enum class RdpVirtualChannel {
    // The dynamic virtual channel client (static channel DRDYNVC) carrying display control.
    DynamicDisplayControl,
    // The clipboard static channel (CLIPRDR).
    Clipboard,
};
inline constexpr std::string_view dynamic_channel_static_name = "DRDYNVC";
inline constexpr std::string_view display_control_channel_name =
    "Microsoft::Windows::RDS::DisplayControl";
inline constexpr std::string_view clipboard_channel_static_name = "CLIPRDR";

// True when the block enables the clipboard, or without an RDP block. The session consults the
// same decision for every clipboard command.
bool rdp_clipboard_enabled(const model::HostProfile& profile);
// Display control always; the clipboard after it when enabled.
std::vector<RdpVirtualChannel> rdp_virtual_channels(const model::HostProfile& profile);

// Names of the bitmap codecs a connector configuration may list.
inline constexpr std::string_view bitmap_codec_remotefx = "remotefx";
inline constexpr std::string_view bitmap_codec_nscodec = "nscodec";

// Bias 0, empty names, no transition dates.
struct RdpTimeZone {
    std::int32_t bias = 0;
    std::string standard_name;
    std::string daylight_name;
    bool has_transition_dates = false;
    friend bool operator==(const RdpTimeZone&, const RdpTimeZone&) = default;
};

// Every setting the connection sequence sends (client core data, client info, capability sets,
// security negotiation). A setting that appears nowhere here is left unset by whoever maps
// this onto the stack: monitor layout, extended monitor layout, physical desktop size, desktop
// orientation, hardware identifier, routing token or cookie of the connection request, bulk
// compression type, dynamic time zone, multitransport flags and audio playback mode.
struct RdpConnectorConfig {
    std::uint16_t desktop_width = default_desktop_size.width;
    std::uint16_t desktop_height = default_desktop_size.height;
    std::uint32_t desktop_scale_factor = 100;
    std::uint32_t device_scale_factor = 100;

    bool tls_security = true;
    bool nla_security = true;  // CredSSP
    bool rdp_security = false;
    std::uint32_t requested_protocols = protocol_ssl | protocol_hybrid | protocol_hybrid_ex;

    std::string username;
    SecretString password;
    std::optional<std::string> domain;

    std::uint32_t client_build = 0x0A00;
    std::string client_name = "Talvik";
    std::string client_product_id = "Talvik";  // client core data, a copy of its own

    std::uint32_t keyboard_type = 4;  // IBM enhanced 101- or 102-key
    std::uint32_t keyboard_subtype = 0;
    std::uint32_t keyboard_function_keys = 12;
    std::uint32_t keyboard_layout = 0x409;  // English, United States

    std::uint32_t connection_type = 6;  // LAN
    std::uint32_t color_depth = 32;
    bool lossy_bitmap_compression = false;
    std::vector<std::string> bitmap_codecs;  // none; names as below

    std::uint32_t os_major_type = 4;  // UNIX
    // Full-window drag off (0x02), menu animations off (0x04), font smoothing on (0x80).
    std::uint32_t performance_flags = 0x86;
    std::uint32_t rdp_version = 0x00080011;
    std::uint32_t remote_application_support_level = 1;
    RdpTimeZone time_zone;

    std::string ime_file_name;
    std::string client_directory;
    std::string alternate_shell;
    std::string working_directory;

    bool relative_mouse_input = false;
    bool remote_application_mode = false;
    bool auto_logon = false;
    bool audio_playback = false;
    bool audio_capture = false;
    bool multiple_audio_devices = false;
    bool server_drawn_pointer = false;
    bool software_pointer = false;
    bool graphics_pipeline = false;

    std::vector<RdpVirtualChannel> channels;
};

// The settings for a profile. Without an RDP block: scale factors 100, CredSSP on, clipboard
// on. The session first builds it with an empty password and puts the real one in before
// network-level authentication.
RdpConnectorConfig build_connector_config(const model::HostProfile& profile,
                                          const SecretString& password, std::uint16_t width,
                                          std::uint16_t height);

// One pair of enclosing square brackets removed, when the text has at least two characters,
// begins with "[" and ends with "]": "[fe80::1]" becomes "fe80::1"; "[" stays.
std::string_view strip_host_brackets(std::string_view host);

// Where the session connects: the bracket-free host (also the TLS server name) and the
// profile's port unchanged.
struct RdpServerAddress {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const RdpServerAddress&, const RdpServerAddress&) = default;
};
RdpServerAddress rdp_server_address(const model::HostProfile& profile);

// The current system time in nanoseconds since 1970-01-01 UTC; 0 when the clock is before 1970.
std::uint64_t unix_time_nanos();

}  // namespace talvik::rdp

#include <freerdp/freerdp.h>
#include <freerdp/settings.h>
#include <openssl/tls1.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "rdp/session/config/rdp_config.hpp"
#include "rdp/session/freerdp/rdp_freerdp_session.hpp"

namespace talvik::rdp {

std::pair<std::uint16_t, std::uint16_t> FreerdpSession::clamp_resize(std::uint32_t width,
                                                                     std::uint32_t height) {
    const DesktopSize size = clamp_desktop_size(width, height);
    return {size.width, size.height};
}

void FreerdpSession::apply_settings(const RdpConnectorConfig& config) {
    rdpSettings* settings = instance_->settings;
    const auto set_bool = [settings](size_t key, bool value) {
        (void)freerdp_settings_set_bool(settings, key, value ? TRUE : FALSE);
    };
    const auto set_u32 = [settings](size_t key, std::uint32_t value) {
        (void)freerdp_settings_set_uint32(settings, key, value);
    };
    const auto set_text = [settings](size_t key, const std::string& value) {
        (void)freerdp_settings_set_string(settings, key, value.c_str());
    };

    // The connection is the session's own (hand_over_socket): no proxy from the environment
    // and no gateway come in between.
    set_u32(FreeRDP_ProxyType, PROXY_TYPE_IGNORE);
    set_bool(FreeRDP_GatewayEnabled, false);

    set_u32(FreeRDP_DesktopWidth, config.desktop_width);
    set_u32(FreeRDP_DesktopHeight, config.desktop_height);
    set_u32(FreeRDP_DesktopScaleFactor, config.desktop_scale_factor);
    set_u32(FreeRDP_DeviceScaleFactor, config.device_scale_factor);

    set_bool(FreeRDP_TlsSecurity, config.tls_security);
    set_bool(FreeRDP_NlaSecurity, config.nla_security);
    set_bool(FreeRDP_ExtSecurity, config.nla_security);  // PROTOCOL_HYBRID_EX with CredSSP
    set_bool(FreeRDP_RdpSecurity, config.rdp_security);
    set_bool(FreeRDP_NegotiateSecurityLayer, true);
    (void)freerdp_settings_set_uint16(settings, FreeRDP_TLSMinVersion, TLS1_2_VERSION);
    (void)freerdp_settings_set_uint16(settings, FreeRDP_TLSMaxVersion, TLS1_3_VERSION);
    // The pin decides, in our certificate callback; the library never checks or stores.
    set_bool(FreeRDP_ExternalCertificateManagement, true);
    set_bool(FreeRDP_IgnoreCertificate, false);

    set_text(FreeRDP_Username, config.username);
    if (config.domain) set_text(FreeRDP_Domain, *config.domain);

    set_u32(FreeRDP_ClientBuild, config.client_build);
    set_text(FreeRDP_ClientHostname, config.client_name);
    set_text(FreeRDP_ClientProductId, config.client_product_id);
    set_u32(FreeRDP_KeyboardType, config.keyboard_type);
    set_u32(FreeRDP_KeyboardSubType, config.keyboard_subtype);
    set_u32(FreeRDP_KeyboardFunctionKey, config.keyboard_function_keys);
    set_u32(FreeRDP_KeyboardLayout, config.keyboard_layout);
    set_u32(FreeRDP_ConnectionType, config.connection_type);
    set_u32(FreeRDP_ColorDepth, config.color_depth);
    set_u32(FreeRDP_OsMajorType, config.os_major_type);
    set_u32(FreeRDP_RdpVersion, config.rdp_version);
    set_u32(FreeRDP_RemoteApplicationSupportLevel, config.remote_application_support_level);

    // Performance flags 0x86, as the library derives them from these switches.
    set_bool(FreeRDP_DisableFullWindowDrag, (config.performance_flags & 0x02) != 0);
    set_bool(FreeRDP_DisableMenuAnims, (config.performance_flags & 0x04) != 0);
    set_bool(FreeRDP_AllowFontSmoothing, (config.performance_flags & 0x80) != 0);
    set_bool(FreeRDP_DisableWallpaper, (config.performance_flags & 0x01) != 0);
    set_bool(FreeRDP_DisableThemes, (config.performance_flags & 0x08) != 0);
    set_bool(FreeRDP_DisableCursorShadow, (config.performance_flags & 0x20) != 0);
    set_bool(FreeRDP_DisableCursorBlinking, (config.performance_flags & 0x40) != 0);
    set_bool(FreeRDP_AllowDesktopComposition, (config.performance_flags & 0x100) != 0);
    set_u32(FreeRDP_PerformanceFlags, config.performance_flags);

    set_text(FreeRDP_AlternateShell, config.alternate_shell);
    set_text(FreeRDP_ShellWorkingDirectory, config.working_directory);
    set_text(FreeRDP_ClientDir, config.client_directory);

    set_text(FreeRDP_ImeFileName, config.ime_file_name);

    set_bool(FreeRDP_RemoteApplicationMode, config.remote_application_mode);
    // Under TLS without network-level authentication the library turns automatic logon on by
    // itself once a password is given (the password would count for nothing otherwise).
    set_bool(FreeRDP_AutoLogonEnabled, config.auto_logon);
    set_bool(FreeRDP_AudioPlayback, config.audio_playback);
    set_bool(FreeRDP_AudioCapture, config.audio_capture);
    set_bool(FreeRDP_SupportGraphicsPipeline, config.graphics_pipeline);
    // Lossy bitmaps are the bitmap capability's dynamic colour fidelity and colour subsampling,
    // which the library would otherwise allow.
    set_bool(FreeRDP_DrawAllowDynamicColorFidelity, config.lossy_bitmap_compression);
    set_bool(FreeRDP_DrawAllowColorSubsampling, config.lossy_bitmap_compression);
    const auto codec = [&config](std::string_view name) {
        return std::find(config.bitmap_codecs.begin(), config.bitmap_codecs.end(), name) !=
               config.bitmap_codecs.end();
    };
    set_bool(FreeRDP_RemoteFxCodec, codec(bitmap_codec_remotefx));
    set_bool(FreeRDP_NSCodec, codec(bitmap_codec_nscodec));
    set_bool(FreeRDP_JpegCodec, false);
    set_bool(FreeRDP_GfxH264, false);
    set_bool(FreeRDP_CompressionEnabled, false);
    // Left as the library has them, for want of a setting of its own: the time zone, which it
    // fills in from the system's while it connects (bias 0 and empty names are not possible);
    // relative mouse input, redirection of several audio devices, a server-drawn pointer and
    // software pointer rendering, which it does not have (none of them is ever on); and the
    // dynamic time zone, which it only sends when asked to.
    set_bool(FreeRDP_SupportDynamicTimeZone, false);
    channels_ = config.channels;
    // Each of these would load the device-redirection and sound channels.
    set_bool(FreeRDP_NetworkAutoDetect, false);
    set_bool(FreeRDP_SupportHeartbeatPdu, false);
    set_bool(FreeRDP_SupportMultitransport, false);
    set_bool(FreeRDP_DeviceRedirection, false);
    set_bool(FreeRDP_AutoReconnectionEnabled, false);

    set_bool(FreeRDP_DesktopResize, true);
    set_bool(FreeRDP_SupportDisplayControl, true);
    set_bool(FreeRDP_SupportDynamicChannels, true);
    set_bool(FreeRDP_RedirectClipboard, clipboard_enabled_);

    const std::filesystem::path folder = inputs_.stack_folder.empty()
                                             ? inputs_.known_certs_path.parent_path() / "freerdp"
                                             : inputs_.stack_folder;
    set_text(FreeRDP_ConfigPath, folder.string());
}

}  // namespace talvik::rdp

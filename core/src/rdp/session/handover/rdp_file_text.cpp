/*
 * Builds the connection file's text from a saved host and its RDP settings. Each setting is one
 * name:type:value line, so the host, username and domain are checked before anything is appended,
 * and a refused value yields an error instead of partial text.
 */
#include <arpa/inet.h>

#include <array>

#include "common/utf8.hpp"
#include "rdp/session/certificates/rdp_tls.hpp"
#include "rdp/session/config/rdp_config.hpp"
#include "rdp/session/handover/rdp_handover.hpp"

namespace talvik::rdp {
namespace {

// Indexed by the numeric value of MstscErrorKind, so the order must follow the enum.
constexpr std::array<std::string_view, 3> messages = {
    "系统 mstsc 不可用",
    "mstsc 配置字段包含控制字符",
    "无法生成 mstsc 临时文件",
};

// An IPv6 literal, with or without a zone ("fe80::1%eth0").
bool is_bare_ipv6(std::string_view host) {
    // Without a '%' the whole host is taken. The NUL test is needed because inet_pton stops at the
    // first NUL and would judge only the part before it.
    const std::string address(host.substr(0, host.find('%')));
    std::array<unsigned char, 16> bytes{};
    return address.find('\0') == std::string::npos &&
           ::inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1;
}

// The port after a bare IPv6 address would be read as one more group of it, so the address
// goes in brackets; a host stored in brackets already stays as it is.
std::string full_address(const model::HostProfile& profile) {
    // For example, "::1" with port 3389 gives "[::1]:3389", while "::1:3389" would itself read as
    // an address.
    const std::string port = std::to_string(profile.port);
    if (is_bare_ipv6(profile.host)) return "[" + profile.host + "]:" + port;
    return profile.host + ":" + port;
}

MstscError unsafe() {
    return MstscError{MstscErrorKind::UnsafeField, {}, {}};
}

}  // namespace

std::string_view mstsc_error_message(MstscErrorKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < messages.size() ? messages[index] : messages[0];
}

bool rdp_value_is_safe(std::string_view text) {
    // A line feed inside a value would start a new setting line; the control character check
    // covers it.
    return !text.empty() && !utf8::has_control_character(text) &&
           text.find('"') == std::string_view::npos;
}

Result<std::string, MstscError> rdp_file_text(const model::HostProfile& profile,
                                              const model::RdpConfig& rdp) {
    if (!rdp_value_is_safe(profile.host) || !tls_server_name(strip_host_brackets(profile.host))) {
        return fail(unsafe());
    }
    if (!rdp_value_is_safe(profile.username)) return fail(unsafe());
    // A domain that is set but empty is refused, not treated as absent.
    if (rdp.domain && !rdp_value_is_safe(*rdp.domain)) return fail(unsafe());

    // Domain "CORP" and user "alice" give "CORP\alice".
    const std::string user = rdp.domain ? *rdp.domain + "\\" + profile.username : profile.username;
    std::string text;
    text += "full address:s:" + full_address(profile) + "\n";
    text += "username:s:" + user + "\n";
    text += "prompt for credentials:i:1\n";
    text += "screen mode id:i:2\n";
    text +=
        "desktopwidth:i:" + std::to_string(rdp.width.value_or(default_desktop_size.width)) + "\n";
    text += "desktopheight:i:" + std::to_string(rdp.height.value_or(default_desktop_size.height)) +
            "\n";
    text += "session bpp:i:32\n";
    text += std::string("redirectclipboard:i:") + (rdp.clipboard_enabled ? "1" : "0") + "\n";
    text += "use multimon:i:0\n";
    return text;
}

}  // namespace talvik::rdp

/*
 * Sorts the host text into an address literal or a DNS name for the TLS handshake. The address
 * test comes first, and only text that fails it is checked against the DNS syntax; text that fails
 * both is an error.
 */
#include <arpa/inet.h>

#include <array>
#include <cstddef>

#include "rdp/session/certificates/rdp_tls.hpp"

namespace talvik::rdp {
namespace {

constexpr std::size_t max_dns_name_length = 253;
constexpr std::size_t max_label_length = 63;

bool is_ip_literal(const std::string& text) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. The parsed bytes are
    // dropped; only inet_pton's verdict is used.
    std::array<unsigned char, 16> address{};
    return ::inet_pton(AF_INET, text.c_str(), address.data()) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), address.data()) == 1;
}

bool is_label_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool is_valid_label(std::string_view label) {
    if (label.empty() || label.size() > max_label_length) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
        if (!is_label_character(c)) return false;
    }
    return true;
}

// True for an empty label as well; the caller passes only labels that is_valid_label has accepted,
// which are never empty.
bool is_all_digits(std::string_view label) {
    for (char c : label) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_valid_dns_name(std::string_view name) {
    if (name.size() > max_dns_name_length) return false;
    // Only one dot is dropped, after the length check has counted it. "host." is read as "host",
    // while "host.." still ends in an empty label and fails.
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty()) return false;
    std::string_view last;
    while (true) {
        const std::size_t dot = name.find('.');
        // With no dot left, the npos count makes substr take the whole remainder, which is the
        // last label.
        const std::string_view label = name.substr(0, dot);
        if (!is_valid_label(label)) return false;
        last = label;
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    // An all-numeric last label would make a mistyped address such as 10.0.0.256 a "name".
    return !is_all_digits(last);
}

}  // namespace

Result<TlsServerName, RdpError> tls_server_name(std::string_view host) {
    std::string text(host);
    // inet_pton stops at a NUL, so a literal followed by one would pass for the address.
    if (text.find('\0') != std::string::npos) return fail(RdpError::TlsHandshake);
    if (is_ip_literal(text)) return TlsServerName{TlsServerName::Kind::IpAddress, std::move(text)};
    if (is_valid_dns_name(text)) {
        // The text is passed on as given, final dot included, since the check trimmed only its own
        // view.
        return TlsServerName{TlsServerName::Kind::DnsName, std::move(text)};
    }
    return fail(RdpError::TlsHandshake);
}

}  // namespace talvik::rdp

/*
 * Decides whether a host profile obeys the rules, by running it through a fixed table of small
 * checks. Each check looks at one field or a group of related fields and returns either nothing or
 * the kind of rule broken; validate() walks the table and turns the first kind it gets into a
 * ValidationError. The RDP checks sit behind the protocol check at the end of the table, so they
 * run only for RDP profiles whose general fields have passed. Nothing is changed or kept between
 * calls.
 */
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "common/utf8.hpp"
#include "model/records/host_profile.hpp"

namespace talvik::model {

namespace {

// Each check returns the kind of the first rule it finds broken. The order inside and between
// the checks is part of the contract: users see only the first failure, and tests pin it.
using Check = std::optional<ValidationErrorKind>;

// The text limits count bytes, not characters, and are inclusive: 60 two-byte UTF-8 letters make
// 120 bytes and pass as a name, while 61 make 122 and fail.
constexpr std::size_t max_name_bytes = 120;
constexpr std::size_t max_host_bytes = 255;
constexpr std::size_t max_username_bytes = 128;
constexpr std::size_t max_notes_bytes = 4000;
constexpr std::size_t max_domain_bytes = 255;
constexpr std::uint64_t min_keepalive_secs = 5;
constexpr std::uint64_t max_keepalive_secs = 86400;
constexpr std::uint16_t min_dimension = 200;
constexpr std::uint16_t max_dimension = 8192;
constexpr std::uint16_t min_scale_percent = 25;
constexpr std::uint16_t max_scale_percent = 300;

Check control_characters_in(std::string_view text) {
    if (utf8::has_control_character(text)) {
        return ValidationErrorKind::ControlCharacters;
    }
    return std::nullopt;
}

Check check_name(std::string_view name) {
    // A blank name and an overlong one share a kind. Both are tested before control characters, so
    // a 121-byte name that also holds one is reported as NameInvalid.
    if (utf8::is_blank(name) || name.size() > max_name_bytes) {
        return ValidationErrorKind::NameInvalid;
    }
    return control_characters_in(name);
}

Check check_host(std::string_view host) {
    if (utf8::is_blank(host)) {
        return ValidationErrorKind::HostEmpty;
    }
    if (host.size() > max_host_bytes || host.find("://") != std::string_view::npos) {
        return ValidationErrorKind::HostInvalid;
    }
    return control_characters_in(host);
}

Check check_username(std::string_view username) {
    if (utf8::is_blank(username)) {
        return ValidationErrorKind::UserEmpty;
    }
    if (username.size() > max_username_bytes) {
        return ValidationErrorKind::UserTooLong;
    }
    return control_characters_in(username);
}

Check check_port(std::uint16_t port) {
    // Zero is the only value left to refuse, since the 16-bit type already stops at 65535.
    if (port == 0) {
        return ValidationErrorKind::PortInvalid;
    }
    return std::nullopt;
}

// Length only. Control characters in the notes are a separate table entry after the group's, so
// overlong notes are reported before a bad group, and a bad group before bad characters in the
// notes.
Check check_notes_length(std::string_view notes) {
    if (notes.size() > max_notes_bytes) {
        return ValidationErrorKind::NotesTooLong;
    }
    return std::nullopt;
}

Check check_keepalive(std::uint64_t keepalive_secs) {
    if (keepalive_secs < min_keepalive_secs || keepalive_secs > max_keepalive_secs) {
        return ValidationErrorKind::KeepaliveInvalid;
    }
    return std::nullopt;
}

Check check_auth(const AuthConfig& auth) {
    const auto* key = std::get_if<AuthPrivateKey>(&auth);
    if (key == nullptr) {
        return std::nullopt;
    }
    // Unlike the name, host and user checks, this one looks for control characters before
    // blankness, so a path that fails both is reported as ControlCharacters.
    if (auto failed = control_characters_in(key->path)) {
        return failed;
    }
    if (utf8::is_blank(key->path)) {
        return ValidationErrorKind::PrivateKeyPathEmpty;
    }
    return std::nullopt;
}

// The domain ends up inside generated connection settings, where white space, a reverse solidus
// or a quotation mark would change their meaning.
Check check_domain(const std::optional<std::string>& domain) {
    // An absent domain passes, but one that is present and empty is refused below.
    if (!domain) {
        return std::nullopt;
    }
    if (domain->empty() || domain->size() > max_domain_bytes || utf8::has_white_space(*domain)) {
        return ValidationErrorKind::RdpDomainInvalid;
    }
    if (auto failed = control_characters_in(*domain)) {
        return failed;
    }
    if (domain->find_first_of("\\\"") != std::string::npos) {
        return ValidationErrorKind::RdpDomainInvalid;
    }
    return std::nullopt;
}

bool dimension_in_range(std::uint16_t pixels) {
    return pixels >= min_dimension && pixels <= max_dimension;
}

Check check_dimensions(const std::optional<std::uint16_t>& width,
                       const std::optional<std::uint16_t>& height) {
    if (!width && !height) {
        return std::nullopt;
    }
    // Width and height go together: one without the other fails just as an out-of-range value
    // does. The range is tested before parity, so 199x768 gives RdpDimensionsInvalid and 1367x768
    // gives RdpWidthOdd; an odd height, as in 1366x767, passes.
    if (!width || !height || !dimension_in_range(*width) || !dimension_in_range(*height)) {
        return ValidationErrorKind::RdpDimensionsInvalid;
    }
    if (*width % 2 != 0) {
        return ValidationErrorKind::RdpWidthOdd;
    }
    return std::nullopt;
}

Check check_scale(std::uint16_t scale_percent) {
    if (scale_percent < min_scale_percent || scale_percent > max_scale_percent) {
        return ValidationErrorKind::RdpScaleInvalid;
    }
    return std::nullopt;
}

Check check_rdp_host(const HostProfile& profile) {
    if (!std::holds_alternative<AuthPassword>(profile.auth)) {
        return ValidationErrorKind::RdpRequiresPassword;
    }
    // Has to stay ahead of the dereference below, which needs a value to be present.
    if (!profile.rdp) {
        return ValidationErrorKind::RdpConfigMissing;
    }
    const RdpConfig& rdp = *profile.rdp;
    if (auto failed = check_domain(rdp.domain)) {
        return failed;
    }
    if (auto failed = check_dimensions(rdp.width, rdp.height)) {
        return failed;
    }
    return check_scale(rdp.scale_percent);
}

Check check_protocol(const HostProfile& profile) {
    if (profile.protocol == HostProtocol::rdp) {
        return check_rdp_host(profile);
    }
    if (profile.rdp) {
        return ValidationErrorKind::SshWithRdpConfig;
    }
    return std::nullopt;
}

using ProfileCheck = Check (*)(const HostProfile&);

// Run lazily and in this order: the first failure decides and later fields are not looked at.
constexpr ProfileCheck profile_checks[] = {
    [](const HostProfile& p) { return control_characters_in(p.id); },
    [](const HostProfile& p) { return check_name(p.name); },
    [](const HostProfile& p) { return check_host(p.host); },
    [](const HostProfile& p) { return check_username(p.username); },
    [](const HostProfile& p) { return check_port(p.port); },
    [](const HostProfile& p) { return check_notes_length(p.notes); },
    [](const HostProfile& p) { return control_characters_in(p.group); },
    [](const HostProfile& p) { return control_characters_in(p.notes); },
    [](const HostProfile& p) { return check_keepalive(p.keepalive_secs); },
    [](const HostProfile& p) { return check_auth(p.auth); },
    check_protocol,
};

}  // namespace

Result<void, ValidationError> HostProfile::validate() const {
    for (ProfileCheck check : profile_checks) {
        if (auto kind = check(*this)) {
            return fail(ValidationError{*kind});
        }
    }
    return {};
}

}  // namespace talvik::model

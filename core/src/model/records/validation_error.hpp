#pragma once

#include <string_view>

namespace talvik::model {

// The rule a host profile breaks. The text of each kind is fixed English; callers show it as is
// or wrap it, so it must never change.
enum class ValidationErrorKind {
    ControlCharacters,
    HostEmpty,
    UserEmpty,
    NameInvalid,
    HostInvalid,
    PortInvalid,
    NotesTooLong,
    RdpConfigMissing,
    RdpRequiresPassword,
    SshWithRdpConfig,
    RdpDomainInvalid,
    RdpDimensionsInvalid,
    RdpWidthOdd,
    RdpScaleInvalid,
    // The three below are ours: rejections that none of the kinds above describes.
    UserTooLong,
    KeepaliveInvalid,
    PrivateKeyPathEmpty,
};

struct ValidationError {
    ValidationErrorKind kind;
    std::string_view message() const;
    friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

}  // namespace talvik::model

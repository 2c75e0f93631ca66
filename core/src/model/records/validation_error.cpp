/*
 * Turns the kind of a broken rule into the fixed English text that describes it, one string
 * literal per kind.
 */
#include "model/records/validation_error.hpp"

namespace talvik::model {

// The view points at a string literal, so it stays valid after the error object is gone.
std::string_view ValidationError::message() const {
    // There is no default label, so compilers that check switches over enumerations can warn when
    // a new kind has no text here.
    switch (kind) {
        case ValidationErrorKind::ControlCharacters:
            return "field contains control characters";
        case ValidationErrorKind::HostEmpty:
            return "host is empty";
        case ValidationErrorKind::UserEmpty:
            return "user is empty";
        case ValidationErrorKind::NameInvalid:
            return "name is empty or too long";
        case ValidationErrorKind::HostInvalid:
            return "host is too long or contains a URI scheme";
        case ValidationErrorKind::PortInvalid:
            return "port must be between 1 and 65535";
        case ValidationErrorKind::NotesTooLong:
            return "notes are too long";
        case ValidationErrorKind::RdpConfigMissing:
            return "RDP configuration is required for an RDP host";
        case ValidationErrorKind::RdpRequiresPassword:
            return "RDP hosts require password authentication";
        case ValidationErrorKind::SshWithRdpConfig:
            return "SSH hosts cannot contain RDP configuration";
        case ValidationErrorKind::RdpDomainInvalid:
            return "RDP domain is invalid";
        // The bounds in this text, like those in the scale and keepalive texts, are typed out by
        // hand and have to follow the constants in validation.cpp.
        case ValidationErrorKind::RdpDimensionsInvalid:
            return "RDP dimensions must be between 200 and 8192 pixels";
        case ValidationErrorKind::RdpWidthOdd:
            return "RDP width must be even";
        case ValidationErrorKind::RdpScaleInvalid:
            return "RDP scale must be between 25 and 300 percent";
        case ValidationErrorKind::UserTooLong:
            return "user is too long";
        case ValidationErrorKind::KeepaliveInvalid:
            return "keepalive must be between 5 and 86400 seconds";
        case ValidationErrorKind::PrivateKeyPathEmpty:
            return "private key path is empty";
    }
    // Only reachable with a value cast from outside the enumeration.
    return "invalid host profile";
}

}  // namespace talvik::model

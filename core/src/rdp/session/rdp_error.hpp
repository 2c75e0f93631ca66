#pragma once

// Every RDP failure that reaches the user is one RdpError kind, shown as one fixed Simplified
// Chinese sentence. The sentence is the only text form of a kind: there is no English text and
// no text with details, so nothing of a server's or a library's wording ever reaches the user.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvik::rdp {

// The numbering is part of the contract: kinds are listed in this order everywhere.
enum class RdpError : std::uint8_t {
    InvalidHostConfig = 0,
    ConnectTimeout = 1,
    Refused = 2,
    TlsHandshake = 3,
    AuthFailed = 4,
    AccountRestricted = 5,
    CertificateChanged = 6,
    CertificateCancelled = 7,
    RemoteDisconnect = 8,
    CommandChannelClosed = 9,
    MstscUnavailable = 10,
    CredentialStoreFailed = 11,
    IoFailure = 12,
    FeatureUnavailable = 13,
};

inline constexpr std::size_t rdp_error_kind_count = 14;

// The user message of the kind, UTF-8, without a trailing line break.
std::string_view rdp_error_message(RdpError kind);

// An error of the RDP protocol stack's connection sequence (network-level authentication
// included), in the two parts the stack describes it with: where it happened and what kind of
// error it is. The stack's own types stay out of here; the code that drives the stack fills it.
struct RdpStackError {
    std::string context;
    std::string description;
};

// The stack's display form of the error: "[" context "] " description.
std::string rdp_stack_error_text(const RdpStackError& error);

// Sorts a stack error into TlsHandshake, AuthFailed, AccountRestricted or IoFailure by the
// keywords of its display text, compared without regard to ASCII letter case. The credential
// words are tested first, then the TLS words, then the policy words.
RdpError classify_rdp_error(RdpStackError error);
// The same for a display text that is already formed.
RdpError classify_rdp_error_text(std::string_view display_text);

}  // namespace talvik::rdp

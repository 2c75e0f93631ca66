#pragma once

// Every failure of an SSH session is one SessionError. Each kind has a fixed English text (the
// error text of a failed command) and a fixed Simplified Chinese message for the user (the
// session's error event and the reason of its final state). Both texts are chosen here and
// nowhere else.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace talvik::known_hosts {
struct KnownHostsError;
}

namespace talvik::session {

// The numbering is part of the contract: kinds are listed in this order everywhere.
enum class SessionErrorKind : std::uint8_t {
    Ssh = 0,
    Io = 1,
    PromptCancelled = 2,
    HostKeyRejected = 3,
    RsaSha2Unavailable = 4,
    AuthenticationFailed = 5,
    AgentUnavailable = 6,
    AgentEmpty = 7,
    AgentRejected = 8,
    PrivateKeyNotFound = 9,
    PrivateKeyInsecurePermissions = 10,
    PrivateKeyPassphraseFailed = 11,
    PublicKeyRejected = 12,
    PasswordRejected = 13,
    PublicKeyRequiredNoLocalKeys = 14,
    AuthMethodsExhausted = 15,
    CommandClosed = 16,
    KnownHosts = 17,
};

inline constexpr std::size_t session_error_kind_count = 18;

class SessionError {
  public:
    // A kind that carries nothing. Ssh, Io and KnownHosts made this way carry an empty value.
    explicit SessionError(SessionErrorKind kind) : kind_(kind) {}

    // An error of the SSH protocol stack; its message is kept for diagnostics only and never
    // appears in either text.
    static SessionError ssh(std::string stack_message = {});
    // An input/output failure of our own file or network work; the system's text is never shown.
    static SessionError io(std::error_code code);
    // A known_hosts failure carrying that error's English text, which both texts show.
    static SessionError known_hosts(std::string text);
    // The same from the error itself: KnownHosts with the error's English text.
    static SessionError known_hosts(const ::talvik::known_hosts::KnownHostsError& error);

    SessionErrorKind kind() const { return kind_; }
    // The stack's message for Ssh, the carried text for KnownHosts, empty otherwise.
    const std::string& detail() const { return detail_; }
    // The carried error for Io, empty otherwise.
    std::error_code io_error() const { return io_; }

    friend bool operator==(const SessionError&, const SessionError&) = default;

  private:
    SessionErrorKind kind_;
    std::string detail_;
    std::error_code io_;
};

// Appends the English text to sink.
void fmt_session_error(const SessionError& error, std::string& sink);
// The English text as a new string.
std::string session_error_text(const SessionError& error);
// The Chinese message for the user.
std::string session_error_user_message(const SessionError& error);

// The fixed parts of the texts of a kind. For KnownHosts these are the prefixes that the carried
// text follows.
std::string_view session_error_fixed_text(SessionErrorKind kind);
std::string_view session_error_fixed_user_message(SessionErrorKind kind);

}  // namespace talvik::session

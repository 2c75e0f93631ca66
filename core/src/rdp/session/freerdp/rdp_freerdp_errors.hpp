#pragma once

// FreeRDP's error codes sorted into the RDP error kinds. The codes are plain numbers here, so
// the sorting can be tested without a connection.

#include <cstdint>
#include <optional>

#include "rdp/session/rdp_error.hpp"

namespace talvik::rdp {

// The kind of FreeRDP's last error after a failed connection: the account and logon codes
// first (a locked, restricted or disabled account is AccountRestricted, a refused logon
// AuthFailed), then the TLS codes, then the keyword classifier over the code's category and
// description.
RdpError rdp_error_from_freerdp(std::uint32_t last_error);

// What a failed connect call had got to when it ended.
struct ConnectProgress {
    std::uint32_t last_error = 0;
    // The certificate was decided (TLS stands) and the credentials handed over.
    bool certificate_decided = false;
    // Network-level authentication was negotiated; its first message went out; it finished.
    bool nla = false;
    bool nla_started = false;
    bool nla_finished = false;
    // Bytes the connection carried to the server after that first message.
    std::optional<std::uint64_t> sent_since_nla;
};

// Less than any answer to the server's challenge (the authenticate message with the public-key
// proof takes several hundred bytes) and more than what else a client sends at that point (a
// TLS alert or close notification takes a few dozen).
inline constexpr std::uint64_t nla_answer_minimum_bytes = 160;

// The kind of a failed connection. Before the certificate decision, and for the codes with which
// a server refuses a logon, as rdp_error_from_freerdp. After it, the library records nothing of
// its own when a server refuses the logon by closing the connection, so the exchange tells: a
// server that closed after the client answered its challenge refused the credentials
// (AuthFailed); one that closed before, or at any later step, dropped the connection
// (RemoteDisconnect).
RdpError rdp_error_of_failed_connect(const ConnectProgress& progress);

// Error info codes with which a server ends a session on purpose (a logoff, or a disconnect
// asked for by the user or an administrator): such an end is no error.
bool is_server_logoff(std::uint32_t error_info);

}  // namespace talvik::rdp

#pragma once

// FreeRDP's error codes sorted into the RDP error kinds. The codes are plain numbers here, so
// the sorting can be tested without a connection.

#include <cstdint>

#include "rdp/session/rdp_error.hpp"

namespace talvik::rdp {

// The kind of FreeRDP's last error after a failed connection: the account and logon codes
// first (a locked, restricted or disabled account is AccountRestricted, a refused logon
// AuthFailed), then the TLS codes, then the keyword classifier over the code's category and
// description.
RdpError rdp_error_from_freerdp(std::uint32_t last_error);

// Error info codes with which a server ends a session on purpose (a logoff, or a disconnect
// asked for by the user or an administrator): such an end is no error.
bool is_server_logoff(std::uint32_t error_info);

}  // namespace talvik::rdp

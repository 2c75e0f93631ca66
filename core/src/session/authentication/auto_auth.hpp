#pragma once

// The `auto` way of logging in: the agent, then the default key files under ~/.ssh, then a
// typed password (or keyboard-interactive) when the server offers it. When everything fails,
// the marks gathered on the way decide which error the user sees.

#include <array>
#include <asio/awaitable.hpp>
#include <string_view>

#include "common/result.hpp"
#include "session/authentication/ssh_authenticate.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

inline constexpr std::array<std::string_view, 3> default_key_names = {"id_ed25519", "id_ecdsa",
                                                                      "id_rsa"};

struct AutoAttempts {
    bool agent_unavailable = false;
    bool agent_empty = false;
    bool agent_key_rejected = false;
    bool default_key_rejected = false;
    bool insecure_permissions = false;
    bool passphrase_failed = false;
    bool key_unreadable = false;
    bool rsa_sha2_unavailable = false;
};

// The error of an `auto` authentication that found no way in.
SessionError auto_failure(const AutoAttempts& attempts);

asio::awaitable<Result<void, SessionError>> auto_authenticate(AuthContext context);

}  // namespace talvik::session

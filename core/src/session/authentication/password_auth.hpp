#pragma once

// The `password` way of logging in: a saved or typed password, with keyboard-interactive as
// its companion.

#include <asio/awaitable.hpp>

#include "common/result.hpp"
#include "model/records/host_profile.hpp"
#include "session/authentication/ssh_authenticate.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

asio::awaitable<Result<void, SessionError>> password_authenticate(
    AuthContext context, const model::AuthPassword& config);

}  // namespace talvik::session

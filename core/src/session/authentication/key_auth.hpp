#pragma once

// Logging in with key files: the one configured key file (`private_key`), and the offer of one
// key read from a file, shared with the default key files of `auto`.

#include <asio/awaitable.hpp>

#include "common/result.hpp"
#include "model/records/host_profile.hpp"
#include "session/authentication/auth_requests.hpp"
#include "session/authentication/ssh_authenticate.hpp"
#include "session/private_keys/private_key.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

asio::awaitable<Result<void, SessionError>> private_key_authenticate(
    AuthContext context, const model::AuthPrivateKey& config);

// Sends the publickey request with the key, signed by it.
asio::awaitable<AuthReply> offer_private_key(AuthContext& context, const PrivateKey& key);

}  // namespace talvik::session

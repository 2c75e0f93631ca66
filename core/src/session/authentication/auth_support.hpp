#pragma once

// Small steps that several authentication procedures share.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "session/authentication/ssh_authenticate.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

// A secret saved under `account`; none when there is none or the store cannot be read.
std::optional<SecretString> load_saved_secret(const AuthContext& context,
                                              const std::string& account);

// Saves a copy of `secret` under `account`; when the store cannot take it, the user learns
// through an Error event that the secret will not be kept.
asio::awaitable<void> save_secret(AuthContext& context, const std::string& account,
                                  const SecretString& secret);

// Asks the user for a secret of the given kind, with the profile's host and port.
asio::awaitable<Result<SecretString, SessionError>> ask_secret(AuthContext& context,
                                                               PromptKind kind, std::string text);

}  // namespace talvik::session

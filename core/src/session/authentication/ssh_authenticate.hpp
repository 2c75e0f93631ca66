#pragma once

// User authentication of one SSH connection, in the way the host's AuthConfig chooses: the
// agent, the default key files and then a typed password (auto), the agent alone, a password
// (saved or typed, with keyboard-interactive as its companion), or one key file.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "model/credentials/credential_store.hpp"
#include "model/records/host_profile.hpp"
#include "session/authentication/auth_methods.hpp"
#include "session/connection/ssh_connection.hpp"
#include "session/prompts/prompt_registry.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

inline constexpr std::string_view password_prompt_text = "输入 SSH 密码";
inline constexpr std::string_view passphrase_prompt_text = "输入私钥口令";
inline constexpr std::string_view credential_store_notice =
    "系统钥匙串不可用，凭据仅本次有效，不会落盘";
// More info requests than this in one keyboard-interactive exchange end it as refused.
inline constexpr int keyboard_interactive_round_limit = 16;

// What every procedure of the authentication works with. Everything is borrowed from the
// session for the one call.
struct AuthContext {
    SshConnection& connection;
    const model::HostProfile& profile;
    PromptRegistry& prompts;
    EventSender& events;
    const model::SharedCredentialStore& credentials;
};

// Authenticates the profile's user by its AuthConfig. Called once per session, after the
// server key has been trusted.
asio::awaitable<Result<void, SessionError>> ssh_authenticate(AuthContext context);

// The password, then keyboard-interactive with it. PasswordRejected, Ssh, or a prompt's error.
asio::awaitable<Result<void, SessionError>> password_or_interactive_authenticate(
    AuthContext context, std::optional<MethodSet> methods, const SecretString& password);

// The path with a leading "~" (and the separators right after it) replaced by the home folder.
std::filesystem::path expand_tilde(std::string_view path);

// The prompt text for the passphrase of a default key file, by its file name.
std::string default_key_passphrase_text(std::string_view file_name);

}  // namespace talvik::session

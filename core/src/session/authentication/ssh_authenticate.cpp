/*
 * Requests the authentication service and then hands the connection to the one procedure that the
 * profile's AuthConfig selects. That procedure's result is returned unchanged, and there is no
 * fallback from one to another. The path and prompt text helpers serve the key procedures.
 */
#include "session/authentication/ssh_authenticate.hpp"

#include <variant>

#include "model/stores/paths.hpp"
#include "session/authentication/agent_auth.hpp"
#include "session/authentication/auth_requests.hpp"
#include "session/authentication/auto_auth.hpp"
#include "session/authentication/key_auth.hpp"
#include "session/authentication/password_auth.hpp"

namespace talvik::session {

std::filesystem::path expand_tilde(std::string_view path) {
    if (path.empty() || path.front() != '~') {
        return std::filesystem::path(std::string(path));
    }
    std::string_view rest = path.substr(1);
    // Joining a path with an absolute one drops the left side, so the separators have to go first:
    // "~/.ssh/id_rsa" becomes ".ssh/id_rsa" under home, and "~" alone gives home itself.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
        rest.remove_prefix(1);
    }
    const std::filesystem::path home = model::home_dir();
    return rest.empty() ? home : home / std::string(rest);
}

std::string default_key_passphrase_text(std::string_view file_name) {
    return "输入默认私钥 " + std::string(file_name) + " 的口令";
}

asio::awaitable<Result<void, SessionError>> ssh_authenticate(AuthContext context) {
    if (auto service = co_await request_userauth_service(context.connection); !service) {
        co_return service;
    }
    const model::AuthConfig& auth = context.profile.auth;
    if (const auto* password = std::get_if<model::AuthPassword>(&auth)) {
        co_return co_await password_authenticate(context, *password);
    }
    if (const auto* key = std::get_if<model::AuthPrivateKey>(&auth)) {
        co_return co_await private_key_authenticate(context, *key);
    }
    if (std::holds_alternative<model::AuthAgent>(auth)) {
        co_return co_await agent_only_authenticate(context);
    }
    // Whatever is not a password, a key file or the agent alone is treated as auto.
    co_return co_await auto_authenticate(context);
}

}  // namespace talvik::session

/*
 * Helpers the login procedures share for reading, storing and prompting for secrets. A store that
 * is missing or fails does not stop a login here: loading then yields nothing and saving only
 * sends a notice, while a failed prompt goes back to the caller as its error.
 */
#include "session/authentication/auth_support.hpp"

#include <utility>

namespace talvik::session {

std::optional<SecretString> load_saved_secret(const AuthContext& context,
                                              const std::string& account) {
    if (!context.credentials) {
        return std::nullopt;
    }
    auto loaded = context.credentials->load(account);
    if (!loaded) {
        return std::nullopt;
    }
    return std::move(*loaded);
}

asio::awaitable<void> save_secret(AuthContext& context, const std::string& account,
                                  const SecretString& secret) {
    bool stored = false;
    // A null store counts as a failed save, so the notice goes out in that case too.
    if (context.credentials) {
        // The store is given a copy to move from; the caller goes on using its own secret and
        // wipes it itself.
        SecretString copy = secret;
        stored = context.credentials->store(account, std::move(copy)).has_value();
    }
    if (!stored) {
        SessionEvent notice{SessionEvent::Error{std::string(credential_store_notice)}};
        auto sent = co_await context.events.send(std::move(notice));
        (void)sent;
    }
}

asio::awaitable<Result<SecretString, SessionError>> ask_secret(AuthContext& context,
                                                               PromptKind kind, std::string text) {
    co_return co_await await_ssh_prompt(context.prompts, context.events, kind, std::move(text),
                                        context.profile.host, context.profile.port);
}

}  // namespace talvik::session

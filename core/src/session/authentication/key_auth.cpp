/*
 * Opens one private key file, with a saved or typed passphrase where needed, and offers the key to
 * the server. Opening is finished before anything is sent, so a bad file or passphrase costs no
 * attempt at the server.
 */
#include "session/authentication/key_auth.hpp"

#include <string>
#include <utility>

#include "session/authentication/auth_support.hpp"

namespace talvik::session {
namespace {

using Outcome = Result<void, SessionError>;

SessionError passphrase_failed() {
    return SessionError(SessionErrorKind::PrivateKeyPassphraseFailed);
}

}  // namespace

asio::awaitable<AuthReply> offer_private_key(AuthContext& context, const PrivateKey& key) {
    // "ssh-rsa" is here the type of the key, not the signature hash; the flag lets a local refusal
    // be told from other errors.
    const bool is_rsa = key.algorithm_name() == "ssh-rsa";
    co_return co_await request_publickey(context.connection, key.get(), is_rsa);
}

asio::awaitable<Result<void, SessionError>> private_key_authenticate(
    AuthContext context, const model::AuthPrivateKey& config) {
    // The account depends on the profile, not on the file, so another key path in the same profile
    // uses the same entry.
    const std::string account = model::passphrase_account(context.profile.id);
    std::optional<SecretString> saved;
    if (config.save_passphrase) {
        saved = load_saved_secret(context, account);
    }
    const std::filesystem::path path = expand_tilde(config.path);
    if (auto status = query_private_key_file(path); !status) {
        co_return fail(private_key_session_error(status.error()));
    }

    auto key = saved ? read_private_key_file(path, *saved) : read_private_key_file(path);
    // Wiping clears the secret but leaves the optional engaged, so `saved` below still means that
    // a saved passphrase was tried.
    if (saved) {
        saved->wipe();
    }
    if (!key) {
        // Without a saved passphrase, only an encrypted key is worth a prompt; a damaged file
        // fails here. With one, any failure leads to the prompt, as the saved passphrase may be
        // out of date.
        if (!is_encrypted_key_error(key.error()) && !saved) {
            co_return fail(passphrase_failed());
        }
        auto typed = co_await ask_secret(context, PromptKind::passphrase,
                                         std::string(passphrase_prompt_text));
        if (!typed) {
            co_return fail(std::move(typed).error());
        }
        // The typed passphrase gets a single try; there is no second prompt.
        key = read_private_key_file(path, *typed);
        if (!key) {
            typed->wipe();
            co_return fail(passphrase_failed());
        }
        // Saved as soon as the key opens, whatever the server then makes of the key.
        if (config.save_passphrase) {
            co_await save_secret(context, account, *typed);
        }
        typed->wipe();
    }

    AuthReply reply = co_await offer_private_key(context, *key);
    switch (reply.kind) {
        case AuthReplyKind::success:
            co_return Outcome{};
        case AuthReplyKind::failure:
            co_return fail(SessionError(SessionErrorKind::PublicKeyRejected));
        case AuthReplyKind::local_rsa_refusal:
            co_return fail(SessionError(SessionErrorKind::RsaSha2Unavailable));
        case AuthReplyKind::error:
            break;
    }
    co_return fail(SessionError::ssh("publickey: " + reply.detail));
}

}  // namespace talvik::session

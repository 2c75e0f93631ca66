/*
 * Tries one login step after another and stops at the first that settles the matter. Each step
 * returns a Verdict: a value, success or error, ends the run, and nothing passes control on. The
 * steps share two pieces of state: the methods the server last said can continue, which decide
 * whether a later step is worth trying, and the marks of what went wrong, which auto_failure turns
 * into one error. Keys that need no typing are offered before the user is asked for anything.
 */
#include "session/authentication/auto_auth.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/stores/paths.hpp"
#include "session/authentication/agent_auth.hpp"
#include "session/authentication/auth_requests.hpp"
#include "session/authentication/auth_support.hpp"
#include "session/authentication/key_auth.hpp"
#include "session/private_keys/private_key.hpp"

namespace talvik::session {
namespace {

using Outcome = Result<void, SessionError>;
// Nothing: go on with the next step. A value: the authentication ends with it.
using Verdict = std::optional<Outcome>;

// Only the path is kept, because the file has to be read again once its passphrase is typed; the
// name is for the prompt.
struct EncryptedKey {
    std::string name;
    std::filesystem::path path;
};

// The split sets the order of the offers: with an encrypted id_ed25519 and a plain id_rsa, id_rsa
// is offered first and, if accepted, no passphrase is asked for.
struct DefaultKeys {
    std::vector<PrivateKey> plain;
    std::vector<EncryptedKey> encrypted;
};

class AutoAuthentication {
  public:
    explicit AutoAuthentication(AuthContext context) : context_(context) {}

    // A step that fails outright, such as a closed prompt or a libssh error, ends the run at once;
    // a key that is merely refused does not.
    asio::awaitable<Outcome> run() {
        if (Verdict verdict = co_await try_agent(); verdict) {
            co_return std::move(*verdict);
        }
        if (methods_allow(methods_, "publickey")) {
            if (Verdict verdict = co_await try_default_keys(); verdict) {
                co_return std::move(*verdict);
            }
        }
        // No reply has named the server's methods so far, for instance because there was no key to
        // offer. A "none" request is answered with that list, or with success when the server asks
        // for no proof at all.
        if (!methods_) {
            AuthReply reply = co_await request_none(context_.connection);
            if (reply.kind == AuthReplyKind::success) {
                co_return Outcome{};
            }
            if (reply.kind != AuthReplyKind::failure) {
                co_return fail(SessionError::ssh("none: " + reply.detail));
            }
            methods_ = reply.methods;
        }
        // From here on the typed password decides: its own error is returned and the marks
        // gathered so far are not consulted.
        if (methods_->keyboard_interactive || methods_->password) {
            co_return co_await try_password();
        }
        co_return fail(auto_failure(attempts_));
    }

  private:
    asio::awaitable<Verdict> try_agent() {
        auto result = co_await run_agent_authentication(context_);
        if (!result) {
            co_return fail(std::move(result).error());
        }
        // Any alternative other than AgentOutcome means that the agent has logged the user in;
        // AgentOutcome says why it did not.
        const auto* outcome = std::get_if<agent::AgentOutcome>(&*result);
        if (outcome == nullptr) {
            co_return Outcome{};
        }
        attempts_.agent_unavailable = outcome->agent_unavailable;
        attempts_.agent_empty = outcome->agent_empty;
        attempts_.agent_key_rejected = outcome->agent_key_rejected;
        attempts_.rsa_sha2_unavailable =
            attempts_.rsa_sha2_unavailable || outcome->rsa_sha2_unavailable;
        // Without a list from the agent step methods_ stays empty, which run() later takes as its
        // cue to ask with "none".
        if (outcome->method_set) {
            methods_ = method_set_from_names(*outcome->method_set);
        }
        co_return std::nullopt;
    }

    // Every default file is examined before any key is offered.
    DefaultKeys find_default_keys() {
        DefaultKeys found;
        const std::filesystem::path folder = model::home_dir() / ".ssh";
        for (std::string_view name : default_key_names) {
            std::filesystem::path path = folder / std::string(name);
            // A default file that fails this check is passed over without a mark, so it has no
            // influence on the final error.
            if (!query_private_key_file(path)) {
                continue;
            }
            auto key = read_private_key_file(path);
            if (key) {
                found.plain.push_back(std::move(*key));
            } else if (is_encrypted_key_error(key.error())) {
                found.encrypted.push_back(EncryptedKey{std::string(name), std::move(path)});
            } else {
                // The file passed the check but could not be read for a reason other than
                // encryption. The mark matters only if the login fails; the other files are still
                // tried.
                attempts_.key_unreadable = true;
            }
        }
        return found;
    }

    asio::awaitable<Verdict> try_default_keys() {
        DefaultKeys keys = find_default_keys();
        for (const auto& key : keys.plain) {
            // Checked before each key, since a refusal replaces methods_ and the server may have
            // dropped publickey from the list.
            if (!methods_allow(methods_, "publickey")) {
                break;
            }
            if (Verdict verdict = co_await offer(key); verdict) {
                co_return verdict;
            }
        }
        for (const auto& encrypted : keys.encrypted) {
            if (!methods_allow(methods_, "publickey")) {
                break;
            }
            auto typed = co_await ask_secret(context_, PromptKind::passphrase,
                                             default_key_passphrase_text(encrypted.name));
            // A prompt that yields no passphrase ends the whole login; the remaining keys are not
            // tried.
            if (!typed) {
                co_return fail(std::move(typed).error());
            }
            auto key = read_private_key_file(encrypted.path, *typed);
            // Typed passphrases of default keys are never saved.
            typed->wipe();
            // One try for each key: a wrong passphrase leaves a mark and the loop moves on to the
            // next encrypted file.
            if (!key) {
                attempts_.passphrase_failed = true;
                continue;
            }
            if (Verdict verdict = co_await offer(*key); verdict) {
                co_return verdict;
            }
        }
        co_return std::nullopt;
    }

    // Turns the reply for one key into a verdict. Success and errors end the login, while both
    // kinds of refusal leave a mark and let the next key have its turn.
    asio::awaitable<Verdict> offer(const PrivateKey& key) {
        AuthReply reply = co_await offer_private_key(context_, key);
        switch (reply.kind) {
            case AuthReplyKind::success:
                co_return Outcome{};
            case AuthReplyKind::failure:
                attempts_.default_key_rejected = true;
                methods_ = reply.methods;
                co_return std::nullopt;
            // Nothing reached the server, so there is no new method list and methods_ keeps its
            // value.
            case AuthReplyKind::local_rsa_refusal:
                attempts_.rsa_sha2_unavailable = true;
                co_return std::nullopt;
            case AuthReplyKind::error:
                break;
        }
        co_return fail(SessionError::ssh("publickey: " + reply.detail));
    }

    // Called with methods_ filled, as run() makes sure of. The typed password must stay intact
    // until the awaited exchange is over, and is wiped only then.
    asio::awaitable<Outcome> try_password() {
        auto typed =
            co_await ask_secret(context_, PromptKind::password, std::string(password_prompt_text));
        if (!typed) {
            co_return fail(std::move(typed).error());
        }
        auto outcome = co_await password_or_interactive_authenticate(context_, methods_, *typed);
        typed->wipe();
        co_return outcome;
    }

    AuthContext context_;
    // Empty until a server reply has been seen, then the latest list of methods that can continue.
    std::optional<MethodSet> methods_;
    AutoAttempts attempts_;
};

}  // namespace

// The first test that matches wins, so their order is the ranking. A mistyped passphrase for
// id_ed25519 followed by a refused id_rsa gives PrivateKeyPassphraseFailed, not PublicKeyRejected.
SessionError auto_failure(const AutoAttempts& attempts) {
    if (attempts.passphrase_failed || attempts.key_unreadable) {
        return SessionError(SessionErrorKind::PrivateKeyPassphraseFailed);
    }
    // The missing RSA signature support is reported only if the server refused no key. With
    // agent_key_rejected set as well, the next test answers AgentRejected; with both rejection
    // marks set, the answer is PublicKeyRejected.
    if (attempts.rsa_sha2_unavailable && !attempts.agent_key_rejected &&
        !attempts.default_key_rejected) {
        return SessionError(SessionErrorKind::RsaSha2Unavailable);
    }
    if (attempts.agent_key_rejected && !attempts.default_key_rejected) {
        return SessionError(SessionErrorKind::AgentRejected);
    }
    if (attempts.default_key_rejected) {
        return SessionError(SessionErrorKind::PublicKeyRejected);
    }
    if (attempts.insecure_permissions) {
        return SessionError(SessionErrorKind::PrivateKeyInsecurePermissions);
    }
    if (attempts.agent_empty) {
        return SessionError(SessionErrorKind::AgentEmpty);
    }
    if (attempts.agent_unavailable) {
        return SessionError(SessionErrorKind::PublicKeyRequiredNoLocalKeys);
    }
    return SessionError(SessionErrorKind::AuthMethodsExhausted);
}

asio::awaitable<Result<void, SessionError>> auto_authenticate(AuthContext context) {
    AutoAuthentication authentication(context);
    co_return co_await authentication.run();
}

}  // namespace talvik::session

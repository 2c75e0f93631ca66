// Password authentication, with keyboard-interactive as its companion.

#include "session/authentication/password_auth.hpp"

#include <libssh/libssh.h>

#include <string>
#include <utility>

#include "session/authentication/auth_requests.hpp"
#include "session/authentication/auth_support.hpp"

namespace talvik::session {
namespace {

using Outcome = Result<void, SessionError>;

// The one error for every way in which the server turns the password down.
SessionError rejected() {
    return SessionError(SessionErrorKind::PasswordRejected);
}

// Answers one info request. The password answers a lone question only in the first info
// request that asks anything; every other question is the user's to answer.
asio::awaitable<Outcome> answer_info_request(AuthContext& context, const SecretString& password,
                                             bool& password_offered) {
    ssh_session session = context.connection.raw();
    const int count = ssh_userauth_kbdint_getnprompts(session);
    // A request may carry no questions. Nothing is answered and password_offered stays as it was,
    // so the password is still there for the next request.
    if (count <= 0) {
        co_return Outcome{};
    }
    const bool use_password = count == 1 && !password_offered;
    // Set even when several questions were asked and the password was not used. If the first
    // request has two questions, the user answers both, and a lone question in the next request
    // goes to the user as well.
    password_offered = true;
    if (use_password) {
        if (ssh_userauth_kbdint_setanswer(session, 0, password.c_str()) < 0) {
            co_return fail(SessionError::ssh("keyboard-interactive answer"));
        }
        co_return Outcome{};
    }
    for (int index = 0; index < count; ++index) {
        char echo = 0;
        const char* question =
            ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(index), &echo);
        // A std::string must not be built from a null pointer, so a missing question becomes an
        // empty text.
        std::string text = question != nullptr ? question : "";
        auto answer =
            co_await ask_secret(context, PromptKind::keyboard_interactive, std::move(text));
        if (!answer) {
            co_return fail(std::move(answer).error());
        }
        const int set =
            ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(index), answer->c_str());
        // Wiped before the result is looked at, so that the failing path leaves no answer behind
        // either.
        answer->wipe();
        if (set < 0) {
            co_return fail(SessionError::ssh("keyboard-interactive answer"));
        }
    }
    co_return Outcome{};
}

// Alternates between asking libssh and answering: each SSH_AUTH_INFO brings questions,
// answer_info_request sets the answers, and the next ssh_userauth_kbdint call sends them. The loop
// has no condition of its own and ends only through a return inside it.
asio::awaitable<Outcome> keyboard_interactive(AuthContext& context, const SecretString& password) {
    ssh_session session = context.connection.raw();
    bool password_offered = false;
    for (int round = 0;; ++round) {
        // The null user name makes libssh take the one set on the session. SSH_AUTH_AGAIN is its
        // answer when a non-blocking call has not finished yet.
        const int answer = co_await context.connection.drive(
            [session] { return ssh_userauth_kbdint(session, nullptr, "pam"); }, SSH_AUTH_AGAIN);
        if (answer == SSH_AUTH_SUCCESS) {
            co_return Outcome{};
        }
        // A partial success also counts as a rejection, because no further method follows in this
        // procedure.
        if (answer == SSH_AUTH_DENIED || answer == SSH_AUTH_PARTIAL) {
            co_return fail(rejected());
        }
        if (answer != SSH_AUTH_INFO) {
            co_return fail(SessionError::ssh("keyboard-interactive: " + ssh_error_text(session)));
        }
        // Rounds 0 to 15 are answered, which makes 16; a seventeenth info request ends the
        // exchange.
        if (round >= keyboard_interactive_round_limit) {
            // A server that never stops asking is treated as one that refuses.
            co_return fail(rejected());
        }
        if (auto answered = co_await answer_info_request(context, password, password_offered);
            !answered) {
            co_return answered;
        }
    }
}

}  // namespace

// When the server refuses the password method but lists keyboard-interactive, the same password is
// tried there. Other errors do not fall through. An empty `methods` means the server's list is not
// known yet; the second branch reads it unchecked and so relies on methods_allow accepting the
// empty case.
asio::awaitable<Result<void, SessionError>> password_or_interactive_authenticate(
    AuthContext context, std::optional<MethodSet> methods, const SecretString& password) {
    if (methods_allow(methods, "password")) {
        AuthReply reply = co_await request_password(context.connection, password);
        if (reply.kind == AuthReplyKind::success) {
            co_return Outcome{};
        }
        if (reply.kind != AuthReplyKind::failure) {
            co_return fail(SessionError::ssh("password: " + reply.detail));
        }
        if (!reply.methods.keyboard_interactive) {
            co_return fail(rejected());
        }
    } else if (!methods->keyboard_interactive) {
        co_return fail(rejected());
    }
    co_return co_await keyboard_interactive(context, password);
}

asio::awaitable<Result<void, SessionError>> password_authenticate(
    AuthContext context, const model::AuthPassword& config) {
    const std::string account = model::password_account(context.profile.id);
    std::optional<SecretString> password;
    if (config.save_to_keyring) {
        password = load_saved_secret(context, account);
    }
    // The prompt appears only when no password was loaded. A saved password that the server
    // refuses ends the login without asking for another.
    if (!password) {
        auto typed =
            co_await ask_secret(context, PromptKind::password, std::string(password_prompt_text));
        if (!typed) {
            co_return fail(std::move(typed).error());
        }
        password = std::move(*typed);
    }
    auto outcome = co_await password_or_interactive_authenticate(context, std::nullopt, *password);
    // Saved only after the server has accepted it, so a mistyped password never reaches the store.
    // A password that was loaded from the store is written back as well.
    if (outcome && config.save_to_keyring) {
        co_await save_secret(context, account, *password);
    }
    // The optional owns the password whether it was loaded or typed, so this one wipe covers
    // success and failure.
    password->wipe();
    co_return outcome;
}

}  // namespace talvik::session

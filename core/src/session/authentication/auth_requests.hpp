#pragma once

// The user-authentication requests, each driven to its reply without blocking. libssh chooses
// the signature hash of an RSA key itself from the server's server-sig-algs; a server that
// lists only the SHA-1 "ssh-rsa" makes libssh refuse the key locally (its accepted signature
// types never include ssh-rsa), which shows here as local_rsa_refusal.

#include <libssh/libssh.h>

#include <asio/awaitable.hpp>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "session/authentication/auth_methods.hpp"
#include "session/connection/ssh_connection.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

enum class AuthReplyKind {
    success,
    // The server's failure reply; `methods` holds the methods that can continue.
    failure,
    // An RSA key that libssh would have had to sign with SHA-1: nothing was sent.
    local_rsa_refusal,
    // libssh failed, or the connection is gone.
    error,
};

struct AuthReply {
    AuthReplyKind kind = AuthReplyKind::error;
    MethodSet methods;
    std::string detail;
};

// Asks for the user-authentication service, so that the server's extensions (server-sig-algs)
// have been read before the first request.
asio::awaitable<Result<void, SessionError>> request_userauth_service(SshConnection& connection);

asio::awaitable<AuthReply> request_none(SshConnection& connection);
asio::awaitable<AuthReply> request_password(SshConnection& connection,
                                            const SecretString& password);
asio::awaitable<AuthReply> request_publickey(SshConnection& connection, ssh_key private_key,
                                             bool is_rsa);

// How libssh answered one request, read as a reply. `is_rsa` says whether a refusal may be
// libssh's own refusal to sign with SHA-1.
AuthReply read_auth_reply(SshConnection& connection, int answer, bool is_rsa = false);

// True when libssh's last error is its refusal of a signature type outside the accepted list.
bool is_signature_type_refusal(SshConnection& connection);

}  // namespace talvik::session

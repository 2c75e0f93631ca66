#include "session/authentication/auth_requests.hpp"

namespace talvik::session {

bool is_signature_type_refusal(SshConnection& connection) {
    return ssh_error_text(connection.raw()).find("PUBLICKEY_ACCEPTED_TYPES") != std::string::npos;
}

AuthReply read_auth_reply(SshConnection& connection, int answer, bool is_rsa) {
    AuthReply reply;
    switch (answer) {
        case SSH_AUTH_SUCCESS:
            reply.kind = AuthReplyKind::success;
            return reply;
        case SSH_AUTH_DENIED:
        case SSH_AUTH_PARTIAL:
            if (is_rsa && answer == SSH_AUTH_DENIED && is_signature_type_refusal(connection)) {
                reply.kind = AuthReplyKind::local_rsa_refusal;
                return reply;
            }
            reply.kind = AuthReplyKind::failure;
            reply.methods = MethodSet::from_libssh(ssh_userauth_list(connection.raw(), nullptr));
            return reply;
        default:
            reply.kind = AuthReplyKind::error;
            reply.detail = ssh_error_text(connection.raw());
            return reply;
    }
}

asio::awaitable<Result<void, SessionError>> request_userauth_service(SshConnection& connection) {
    ssh_session session = connection.raw();
    const int answer = co_await connection.drive(
        [session] { return ssh_service_request(session, "ssh-userauth"); });
    if (answer != SSH_OK) {
        co_return fail(SessionError::ssh("service request: " + ssh_error_text(session)));
    }
    co_return Result<void, SessionError>{};
}

asio::awaitable<AuthReply> request_none(SshConnection& connection) {
    ssh_session session = connection.raw();
    const int answer = co_await connection.drive(
        [session] { return ssh_userauth_none(session, nullptr); }, SSH_AUTH_AGAIN);
    co_return read_auth_reply(connection, answer);
}

asio::awaitable<AuthReply> request_password(SshConnection& connection,
                                            const SecretString& password) {
    ssh_session session = connection.raw();
    const char* text = password.c_str();
    const int answer = co_await connection.drive(
        [session, text] { return ssh_userauth_password(session, nullptr, text); }, SSH_AUTH_AGAIN);
    co_return read_auth_reply(connection, answer);
}

asio::awaitable<AuthReply> request_publickey(SshConnection& connection, ssh_key private_key,
                                             bool is_rsa) {
    ssh_session session = connection.raw();
    const int answer = co_await connection.drive(
        [session, private_key] { return ssh_userauth_publickey(session, nullptr, private_key); },
        SSH_AUTH_AGAIN);
    co_return read_auth_reply(connection, answer, is_rsa);
}

}  // namespace talvik::session

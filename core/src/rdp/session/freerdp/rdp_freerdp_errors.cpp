#include "rdp/session/freerdp/rdp_freerdp_errors.hpp"

#include <freerdp/error.h>
#include <freerdp/freerdp.h>

#include <string>

namespace talvik::rdp {

namespace {

// The codes the library records when the server names why it refused the logon: the account's
// state, or the credentials themselves.
bool is_account_refusal(std::uint32_t last_error) {
    switch (last_error) {
        case FREERDP_ERROR_CONNECT_ACCOUNT_LOCKED_OUT:
        case FREERDP_ERROR_CONNECT_ACCOUNT_RESTRICTION:
        case FREERDP_ERROR_CONNECT_ACCOUNT_DISABLED:
        case FREERDP_ERROR_CONNECT_ACCOUNT_EXPIRED:
        case FREERDP_ERROR_CONNECT_LOGON_TYPE_NOT_GRANTED:
        case FREERDP_ERROR_CONNECT_ACCESS_DENIED:
        case FREERDP_ERROR_INSUFFICIENT_PRIVILEGES:
        case FREERDP_ERROR_CONNECT_CLIENT_REVOKED:
            return true;
        default:
            return false;
    }
}

bool is_credentials_refusal(std::uint32_t last_error) {
    switch (last_error) {
        case FREERDP_ERROR_CONNECT_LOGON_FAILURE:
        case FREERDP_ERROR_CONNECT_WRONG_PASSWORD:
        case FREERDP_ERROR_CONNECT_PASSWORD_EXPIRED:
        case FREERDP_ERROR_CONNECT_PASSWORD_CERTAINLY_EXPIRED:
        case FREERDP_ERROR_CONNECT_PASSWORD_MUST_CHANGE:
        case FREERDP_ERROR_CONNECT_NO_OR_MISSING_CREDENTIALS:
        case FREERDP_ERROR_CONNECT_KDC_UNREACHABLE:
            return true;
        default:
            return false;
    }
}

bool is_server_logon_refusal(std::uint32_t last_error) {
    return is_account_refusal(last_error) || is_credentials_refusal(last_error);
}

}  // namespace

RdpError rdp_error_from_freerdp(std::uint32_t last_error) {
    if (is_account_refusal(last_error)) return RdpError::AccountRestricted;
    // The library's generic authentication failure counts as refused credentials here; a failed
    // connect looks closer at it (rdp_error_of_failed_connect).
    if (is_credentials_refusal(last_error) || last_error == FREERDP_ERROR_AUTHENTICATION_FAILED) {
        return RdpError::AuthFailed;
    }
    if (last_error == FREERDP_ERROR_TLS_CONNECT_FAILED) return RdpError::TlsHandshake;
    const char* category = freerdp_get_last_error_category(last_error);
    const char* description = freerdp_get_last_error_string(last_error);
    return classify_rdp_error(RdpStackError{category != nullptr ? category : "",
                                            description != nullptr ? description : ""});
}

namespace {

// What the library records for a connection that ended under it: nothing, a broken transport,
// an abort, or its generic authentication failure (which it also records when it could not
// even send the first message of network-level authentication).
bool is_connection_end(std::uint32_t last_error) {
    switch (last_error) {
        case FREERDP_ERROR_SUCCESS:
        case FREERDP_ERROR_CONNECT_TRANSPORT_FAILED:
        case FREERDP_ERROR_CONNECT_CANCELLED:
        case FREERDP_ERROR_AUTHENTICATION_FAILED:
            return true;
        default:
            return false;
    }
}

}  // namespace

RdpError rdp_error_of_failed_connect(const ConnectProgress& progress) {
    if (!progress.certificate_decided || is_server_logon_refusal(progress.last_error)) {
        return rdp_error_from_freerdp(progress.last_error);
    }
    const bool answered_challenge =
        progress.sent_since_nla && *progress.sent_since_nla >= nla_answer_minimum_bytes;
    if (progress.nla && progress.nla_started && !progress.nla_finished && answered_challenge) {
        return RdpError::AuthFailed;
    }
    if (is_connection_end(progress.last_error)) return RdpError::RemoteDisconnect;
    return rdp_error_from_freerdp(progress.last_error);
}

bool is_server_logoff(std::uint32_t error_info) {
    switch (error_info) {
        case ERRINFO_RPC_INITIATED_DISCONNECT:
        case ERRINFO_RPC_INITIATED_LOGOFF:
        case ERRINFO_RPC_INITIATED_DISCONNECT_BY_USER:
        case ERRINFO_LOGOFF_BY_USER:
            return true;
        default:
            return false;
    }
}

}  // namespace talvik::rdp

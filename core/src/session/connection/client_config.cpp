/*
 * Turns a ClientConfig, a user name and the fixed algorithm lists into options on a libssh
 * session. set_option hands libssh one value and puts the option's name in front of any error;
 * set_text does the same for text that may lack a terminating zero. apply_client_config collects
 * all the outcomes and returns the first failure. The keepalive settings are not passed to libssh
 * here.
 */
#include "session/connection/client_config.hpp"

#include "session/connection/libssh_handles.hpp"

namespace talvik::session {
namespace {

// `value` is untyped, so the compiler cannot check it: it must point to the exact type libssh
// expects for `option`, such as a bool, an int, a 64-bit count or the characters of a C string.
Result<void, std::string> set_option(ssh_session session, ssh_options_e option, const void* value,
                                     std::string_view name) {
    if (ssh_options_set(session, option, value) != SSH_OK) {
        // Read right after the refusal, since a later failure on the same session would replace
        // libssh's error text.
        return fail(std::string(name) + ": " + ssh_error_text(session));
    }
    return {};
}

Result<void, std::string> set_text(ssh_session session, ssh_options_e option,
                                   std::string_view value, std::string_view name) {
    // A string_view need not end in a zero byte, which libssh needs. The copy may die on return
    // because libssh duplicates string options.
    const std::string text(value);
    return set_option(session, option, text.c_str(), name);
}

}  // namespace

Result<void, std::string> apply_client_config(ssh_session session, const ClientConfig& config,
                                              const std::string& username) {
    // Without this libssh would read the user's ~/.ssh/config and the system's ssh_config.
    const bool process_config = false;
    // libssh orders host-key algorithms by what its own known_hosts parse finds; pointing both
    // files at nothing keeps our order, and our own check decides trust after the key exchange.
    const char* const no_file = "/dev/null";
    const int nodelay = config.tcp_nodelay ? 1 : 0;
    // These locals keep the widths libssh reads through the pointer: 64 bits for the data limit,
    // 32 bits for the time in seconds. The defaults come to 1 GiB and one hour.
    const std::uint64_t rekey_bytes = config.rekey_bytes;
    const std::uint32_t rekey_seconds = config.rekey_seconds;
    const char* const no_compression = "none";

    // The braced list is built before the first pass, so every option is attempted even when an
    // early one is refused; the loop only picks the first failure in list order.
    for (auto outcome : {
             set_option(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config, "process config"),
             set_option(session, SSH_OPTIONS_KNOWNHOSTS, no_file, "known hosts"),
             set_option(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, no_file, "global known hosts"),
             set_text(session, SSH_OPTIONS_USER, username, "user"),
             set_text(session, SSH_OPTIONS_KEY_EXCHANGE, key_exchange_algorithms, "key exchange"),
             set_text(session, SSH_OPTIONS_HOSTKEYS, host_key_algorithms, "host keys"),
             set_text(session, SSH_OPTIONS_CIPHERS_C_S, cipher_algorithms, "ciphers c-s"),
             set_text(session, SSH_OPTIONS_CIPHERS_S_C, cipher_algorithms, "ciphers s-c"),
             set_text(session, SSH_OPTIONS_HMAC_C_S, mac_algorithms, "macs c-s"),
             set_text(session, SSH_OPTIONS_HMAC_S_C, mac_algorithms, "macs s-c"),
             set_option(session, SSH_OPTIONS_COMPRESSION_C_S, no_compression, "compression c-s"),
             set_option(session, SSH_OPTIONS_COMPRESSION_S_C, no_compression, "compression s-c"),
             set_text(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, publickey_signature_algorithms,
                      "publickey types"),
             set_option(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes, "rekey data"),
             set_option(session, SSH_OPTIONS_REKEY_TIME, &rekey_seconds, "rekey time"),
             set_option(session, SSH_OPTIONS_NODELAY, &nodelay, "nodelay"),
         }) {
        if (!outcome) {
            return outcome;
        }
    }
    return {};
}

}  // namespace talvik::session

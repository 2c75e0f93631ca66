#pragma once

// The client configuration every SSH connection uses: the same for every host, except for the
// keepalive interval, which comes from the host (or the manager's override).

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvik::session {

struct ClientConfig {
    std::uint64_t rekey_bytes = 1073741824;
    std::uint32_t rekey_seconds = 3600;
    std::chrono::milliseconds keepalive_interval{30000};
    // Unanswered intervals after which the connection counts as gone.
    unsigned keepalive_max = 3;
    bool tcp_nodelay = false;
};

inline constexpr std::string_view key_exchange_algorithms =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group15-sha512,diffie-hellman-group14-sha256,ext-info-c,ext-info-s,"
    "kex-strict-c-v00@openssh.com,kex-strict-s-v00@openssh.com";
inline constexpr std::string_view host_key_algorithms =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";
inline constexpr std::string_view cipher_algorithms =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
inline constexpr std::string_view mac_algorithms =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
// Signature algorithms our own keys may sign with: never the SHA-1 "ssh-rsa".
inline constexpr std::string_view publickey_signature_algorithms =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256";

// Applies the configuration and the user name to a new libssh session, with OpenSSH's
// configuration files and libssh's own known_hosts handling switched off. The error is libssh's
// message naming the option that was refused.
Result<void, std::string> apply_client_config(ssh_session session, const ClientConfig& config,
                                              const std::string& username);

}  // namespace talvik::session

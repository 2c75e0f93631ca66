#pragma once

// The saved-host record and the records it is made of. Plain values: a session owns its own
// copy of the profile it was started with.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "model/records/validation_error.hpp"

namespace talvik::model {

enum class HostProtocol { ssh, rdp };
enum class RdpSecurityPolicy { nla_tls, tls_only };

struct AuthAuto {
    friend bool operator==(const AuthAuto&, const AuthAuto&) = default;
};
struct AuthAgent {
    friend bool operator==(const AuthAgent&, const AuthAgent&) = default;
};
struct AuthPassword {
    bool save_to_keyring = false;
    friend bool operator==(const AuthPassword&, const AuthPassword&) = default;
};
struct AuthPrivateKey {
    std::string path;
    bool save_passphrase = false;
    friend bool operator==(const AuthPrivateKey&, const AuthPrivateKey&) = default;
};

// Tagged by `kind` in JSON: auto, agent, password, private_key.
using AuthConfig = std::variant<AuthAuto, AuthAgent, AuthPassword, AuthPrivateKey>;

struct RdpConfig {
    std::optional<std::string> domain;
    std::optional<std::uint16_t> width;
    std::optional<std::uint16_t> height;
    bool adaptive_resolution = false;
    std::uint16_t scale_percent = 100;
    bool clipboard_enabled = true;
    RdpSecurityPolicy security = RdpSecurityPolicy::nla_tls;
    friend bool operator==(const RdpConfig&, const RdpConfig&) = default;
};

struct HostProfile {
    std::uint32_t schema_version = 1;
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    std::string group;
    std::string notes;
    AuthConfig auth = AuthAuto{};
    std::uint64_t keepalive_secs = 30;
    HostProtocol protocol = HostProtocol::ssh;
    std::optional<RdpConfig> rdp;

    // The first rule the profile breaks, in the fixed order of the checks; nothing when valid.
    Result<void, ValidationError> validate() const;

    friend bool operator==(const HostProfile&, const HostProfile&) = default;
};

// The argument of session_connect and rdp_connect.
struct ConnectRequest {
    HostProfile profile;
    std::string tab_id;
};

// What an import from an OpenSSH client configuration would add.
struct ImportPreview {
    std::vector<HostProfile> profiles;
    std::vector<std::string> skipped;
};

}  // namespace talvik::model

#pragma once

// A real OpenSSH server for tests: /usr/sbin/sshd -D -e on a free loopback port, running as the
// current user with its own configuration, freshly generated host keys and authorized_keys in a
// temporary folder. It is stopped, and the folder removed, when the object goes away.
//
// Logins are possible only as the current user (sshd cannot switch users when not root).
// Password authentication needs a readable shadow password, so in practice only works as root.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "support/temp_folder.hpp"

namespace talvik::testing {

struct SshdOptions {
    // Host key types to generate, each served by the server: any of "ed25519", "ecdsa" (P-256)
    // and "rsa" (2048 bits).
    std::vector<std::string> host_key_types = {"ed25519", "ecdsa", "rsa"};
    bool pubkey_authentication = true;
    bool password_authentication = false;
    bool kbd_interactive_authentication = false;
    // The value of AuthenticationMethods ("publickey", "publickey,password", ...); empty for
    // sshd's default (any one method).
    std::string authentication_methods;
    // Lines of the server's authorized_keys ("ssh-ed25519 AAAA... comment").
    std::vector<std::string> authorized_keys;
    // Appended to the generated sshd_config as they stand ("MaxAuthTries 2", "Banner /path").
    std::vector<std::string> extra_config;
};

// Makes a key pair with ssh-keygen at `file` (private) and `file`.pub: type "ed25519", "ecdsa"
// (P-256) or "rsa" (2048 bits), in OpenSSH's format, encrypted when a passphrase is given.
// Returns the public line "<algorithm> <base64> <comment>", or why it failed.
Result<std::string, std::string> generate_key(const std::filesystem::path& file,
                                              const std::string& type,
                                              const std::string& passphrase = "");

class SshdServer {
  public:
    // Starts the server and waits until it listens; the error text says why it did not.
    static Result<std::unique_ptr<SshdServer>, std::string> start(const SshdOptions& options = {});

    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;
    ~SshdServer();

    std::string host() const { return "127.0.0.1"; }
    std::uint16_t port() const { return port_; }
    // The user the server lets in: the current one.
    const std::string& user() const { return user_; }
    // The temporary folder with sshd_config, host keys, authorized_keys and the log.
    const std::filesystem::path& folder() const { return folder_.path(); }
    std::filesystem::path host_key_path(const std::string& type) const;
    // The host key's public line as in its .pub file: "<algorithm> <base64> <comment>".
    std::string host_public_key(const std::string& type) const;
    // What sshd has written to its standard error so far.
    std::string log() const;

    // Replaces authorized_keys; sshd reads it at every login.
    void set_authorized_keys(const std::vector<std::string>& lines) const;

  private:
    SshdServer() = default;
    Result<void, std::string> launch();
    Result<void, std::string> wait_until_listening();
    void stop();

    TempFolder folder_{"talvik-sshd-"};
    std::string user_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace talvik::testing

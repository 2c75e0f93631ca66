#pragma once

// A real OpenSSH server for tests: /usr/sbin/sshd -D -e on a free loopback port, running as the
// current user with its own configuration, freshly generated host keys and authorized_keys in a
// temporary folder. It is stopped, and the folder removed, when the object goes away.
//
// By default logins are possible only as the current user (sshd cannot switch users when not
// root). As root, a server can instead let in a test user of its own (SshdOptions::use_test_user):
// sshd then runs with PAM, so password and keyboard-interactive logins work as on a real host.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "support/temp_folder.hpp"
#include "support/test_user.hpp"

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
    // The value of HostKeyAlgorithms ("ssh-rsa" for a server that signs only with SHA-1 RSA);
    // empty for sshd's default.
    std::string host_key_algorithms;
    // The value of PubkeyAcceptedAlgorithms; empty for sshd's default.
    std::string pubkey_accepted_algorithms;
    // Appended to the generated sshd_config as they stand ("MaxAuthTries 2", "Banner /path").
    std::vector<std::string> extra_config;

    // Root only: log in a test user (see test_user.hpp) through PAM instead of the current user.
    // The server makes one with `test_user_password`, or shares `test_user` when it is set (a
    // second server for the same account). start() fails when not root; tests skip first with
    // TALVIK_SKIP_UNLESS_ROOT_PEERS().
    bool use_test_user = false;
    std::string test_user_password = "talvik-Test-pw-1";
    std::shared_ptr<TestUser> test_user;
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
    // The user the server lets in: the test user, or else the current one.
    const std::string& user() const { return user_; }
    // The test user's password; empty when the server lets in the current user.
    std::string password() const { return test_user_ ? test_user_->password() : std::string(); }
    // The test user, to share with another server; null when there is none.
    const std::shared_ptr<TestUser>& test_user() const { return test_user_; }
    // The temporary folder with sshd_config, host keys, authorized_keys and the log.
    const std::filesystem::path& folder() const { return folder_.path(); }
    std::filesystem::path host_key_path(const std::string& type) const;
    // The host key's public line as in its .pub file: "<algorithm> <base64> <comment>".
    std::string host_public_key(const std::string& type) const;
    // What sshd has written to its standard error so far.
    std::string log() const;

    // The processes sshd runs for its connections (every descendant of the listening process:
    // the per-connection monitor, its unprivileged child, the user's shell), parents first.
    std::vector<pid_t> connection_processes() const;

    // Replaces authorized_keys; sshd reads it at every login.
    void set_authorized_keys(const std::vector<std::string>& lines) const;

    // Stops the server, replaces its host keys with new ones and starts it again on the same
    // port with the same configuration: the same host now presents a changed key.
    Result<void, std::string> restart_with_new_host_keys();

  private:
    SshdServer() = default;
    Result<void, std::string> use_test_user();
    Result<void, std::string> generate_host_keys();
    Result<void, std::string> launch();
    Result<void, std::string> wait_until_listening();
    void stop();

    // Declared first so that the account outlives the server's folder and processes.
    std::shared_ptr<TestUser> test_user_;
    TempFolder folder_{"talvik-sshd-"};
    SshdOptions options_;
    std::string user_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace talvik::testing

#pragma once

// Private-key files for public-key authentication: OpenSSH keys, PKCS#8 (plain or encrypted),
// PKCS#1 RSA, SEC1 EC and PuTTY key files (versions 2 and 3), each with an optional passphrase.
// The result is a libssh key ready for ssh_userauth_publickey.
//
// libssh reports every failure of its own reader alike, so the kinds below come from our own
// look at the file first: which format it is, whether it is encrypted, and whether its
// structure holds together. The passphrase is never copied into a buffer that is not wiped, and
// libssh is always given a callback that refuses to ask for one (without it, OpenSSL would ask
// on the terminal and block).

#include <libssh/libssh.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

enum class PrivateKeyErrorKind : std::uint8_t {
    // Nothing at the path, or something that is not a regular file (a folder, a device).
    NotFound,
    // The status of the path cannot be read for another reason.
    StatusFailed,
    // The file exists but cannot be opened or read.
    Unreadable,
    // The file is a well-formed encrypted key and no passphrase was given: the one error after
    // which asking the user for a passphrase makes sense.
    PassphraseRequired,
    // The key is encrypted and does not open with the passphrase given. A damaged encrypted
    // body looks the same and cannot be told apart without the right passphrase.
    WrongPassphrase,
    // Not a key file: damaged, truncated, not UTF-8 text, too large, or a MAC that does not
    // match a PuTTY file that is not encrypted.
    Corrupt,
    // A key file of a format, version, cipher, key derivation or key type that is not read
    // (DSA keys, PuTTY version 1, a key derivation costlier than the limits of the reader).
    Unsupported,
};

struct PrivateKeyError {
    PrivateKeyErrorKind kind;
    // The system's error for StatusFailed and Unreadable.
    std::error_code io{};

    friend bool operator==(const PrivateKeyError&, const PrivateKeyError&) = default;
};

// A short English text naming the kind, for diagnostics.
std::string_view private_key_error_text(PrivateKeyErrorKind kind);

// The authentication's view of a reader error: no file there or not a regular file gives
// PrivateKeyNotFound, a status that cannot be read gives Io, every other failure gives
// PrivateKeyPassphraseFailed.
SessionError private_key_session_error(const PrivateKeyError& error);

// The reader's "encrypted and no passphrase" error.
inline bool is_encrypted_key_error(const PrivateKeyError& error) {
    return error.kind == PrivateKeyErrorKind::PassphraseRequired;
}

// A private key read from a file; owns its libssh key.
class PrivateKey {
  public:
    PrivateKey(PrivateKey&&) noexcept = default;
    PrivateKey& operator=(PrivateKey&&) noexcept = default;

    // The key for libssh's calls; it stays owned by this object.
    ssh_key get() const noexcept { return key_.get(); }
    // The key's algorithm name: "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
    // "ecdsa-sha2-nistp521" or "ssh-rsa".
    const std::string& algorithm_name() const noexcept { return algorithm_name_; }
    // The public key's wire form in base64, as in an authorized_keys line.
    const std::string& public_key_base64() const noexcept { return public_key_base64_; }

    // Takes ownership of a key libssh has read; fails with Unsupported for a key type other
    // than those above or a key whose public half libssh cannot give.
    static Result<PrivateKey, PrivateKeyError> adopt(ssh_key key);

  private:
    struct Free {
        void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
    };
    PrivateKey() = default;

    std::unique_ptr<std::remove_pointer_t<ssh_key>, Free> key_;
    std::string algorithm_name_;
    std::string public_key_base64_;
};

// The largest key file that is read; real ones are a few kilobytes.
inline constexpr std::size_t max_private_key_file_size = 1024 * 1024;

// The status query of a key file, following links: Ok for a regular file; NotFound when there
// is nothing at the path or it is not a regular file; StatusFailed otherwise.
Result<void, PrivateKeyError> query_private_key_file(const std::filesystem::path& path);

// Reads the key file at `path`, decrypting it with `passphrase` when it is encrypted. A
// passphrase given for a key that is not encrypted is ignored.
Result<PrivateKey, PrivateKeyError> read_private_key_file(const std::filesystem::path& path);
Result<PrivateKey, PrivateKeyError> read_private_key_file(const std::filesystem::path& path,
                                                          const SecretString& passphrase);

// The same for the text of a key file already in memory; `passphrase` may be null.
Result<PrivateKey, PrivateKeyError> decode_private_key(std::string_view text,
                                                       const SecretString* passphrase);

}  // namespace talvik::session

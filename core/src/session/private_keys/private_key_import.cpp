#include "session/private_keys/private_key_import.hpp"

#include <openssl/err.h>

#include <array>

namespace talvik::session {
namespace {

bool is_read_key_type(ssh_keytypes_e type) {
    switch (type) {
        case SSH_KEYTYPE_ED25519:
        case SSH_KEYTYPE_ECDSA_P256:
        case SSH_KEYTYPE_ECDSA_P384:
        case SSH_KEYTYPE_ECDSA_P521:
        case SSH_KEYTYPE_RSA:
            return true;
        default:
            return false;
    }
}

// libssh asks through this when a key is encrypted and no passphrase was passed; the answer is
// always no, since passphrases come from the user's prompt and never from the terminal.
int refuse_passphrase(const char* /*prompt*/, char* /*buffer*/, std::size_t /*length*/,
                      int /*echo*/, int /*verify*/, void* /*user_data*/) {
    return SSH_ERROR;
}

struct FreeKey {
    void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
using OwnedKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, FreeKey>;

}  // namespace

Result<PrivateKey, PrivateKeyError> PrivateKey::adopt(ssh_key raw_key) {
    OwnedKey owned(raw_key);
    const ssh_keytypes_e type = ssh_key_type(raw_key);
    if (raw_key == nullptr || !is_read_key_type(type) || !ssh_key_is_private(raw_key)) {
        return fail(PrivateKeyError{PrivateKeyErrorKind::Unsupported});
    }
    // libssh reads some keys it cannot use: an Ed25519 key from PKCS#8, for one, has no public
    // half it can export, and so could never be offered to a server.
    ssh_key public_key = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(raw_key, &public_key) != SSH_OK) {
        return fail(PrivateKeyError{PrivateKeyErrorKind::Unsupported});
    }
    const OwnedKey owned_public(public_key);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(public_key, &base64) != SSH_OK || base64 == nullptr) {
        return fail(PrivateKeyError{PrivateKeyErrorKind::Unsupported});
    }
    PrivateKey key;
    key.public_key_base64_ = base64;
    ssh_string_free_char(base64);
    key.algorithm_name_ = ssh_key_type_to_char(type);
    key.key_.reset(owned.release());
    return key;
}

namespace key_format {

bool is_read_algorithm(std::string_view name) {
    constexpr std::array<std::string_view, 5> algorithms{"ssh-ed25519", "ecdsa-sha2-nistp256",
                                                         "ecdsa-sha2-nistp384",
                                                         "ecdsa-sha2-nistp521", "ssh-rsa"};
    for (const auto algorithm : algorithms) {
        if (name == algorithm) {
            return true;
        }
    }
    return false;
}

Result<PrivateKey, PrivateKeyError> import_key_text(const SecretBytes& text,
                                                    const SecretString* passphrase,
                                                    PrivateKeyErrorKind failure) {
    if (text.empty() || text.back() != '\0') {
        return fail(PrivateKeyError{PrivateKeyErrorKind::Corrupt});
    }
    ssh_key key = nullptr;
    const int result = ssh_pki_import_privkey_base64(
        reinterpret_cast<const char*>(text.data()),
        passphrase != nullptr ? passphrase->c_str() : nullptr, refuse_passphrase, nullptr, &key);
    // libssh leaves OpenSSL's complaints behind in this thread's error queue.
    ERR_clear_error();
    if (result != SSH_OK || key == nullptr) {
        ssh_key_free(key);
        return fail(PrivateKeyError{failure});
    }
    return PrivateKey::adopt(key);
}

}  // namespace key_format
}  // namespace talvik::session

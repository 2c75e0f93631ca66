#include "session/private_keys/private_key_pem.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "session/private_keys/private_key_import.hpp"
#include "session/private_keys/private_key_openssh.hpp"
#include "session/private_keys/private_key_pkcs8.hpp"

namespace talvik::session::key_format {
namespace {

PrivateKeyError error(PrivateKeyErrorKind kind) {
    return PrivateKeyError{kind};
}

struct FreeBio {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct FreePkey {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct FreeSig {
    void operator()(X509_SIG* envelope) const noexcept { X509_SIG_free(envelope); }
};
struct FreeInfo {
    void operator()(PKCS8_PRIV_KEY_INFO* info) const noexcept { PKCS8_PRIV_KEY_INFO_free(info); }
};
using OwnedBio = std::unique_ptr<BIO, FreeBio>;
using OwnedPkey = std::unique_ptr<EVP_PKEY, FreePkey>;
using OwnedSig = std::unique_ptr<X509_SIG, FreeSig>;
using OwnedInfo = std::unique_ptr<PKCS8_PRIV_KEY_INFO, FreeInfo>;

enum class Label : std::uint8_t { Pkcs8, EncryptedPkcs8, Traditional };

// One PEM block as PEM_read_bio_ex gives it, in OpenSSL's secure heap, wiped when freed.
struct PemBlock {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;

    PemBlock() = default;
    PemBlock(const PemBlock&) = delete;
    PemBlock& operator=(const PemBlock&) = delete;
    ~PemBlock() { clear(); }
    void clear() {
        OPENSSL_secure_free(name);
        OPENSSL_secure_free(header);
        OPENSSL_secure_clear_free(data, static_cast<std::size_t>(length));
        name = header = nullptr;
        data = nullptr;
        length = 0;
    }
};

// The first block whose label ends with "PRIVATE KEY", as OpenSSL's own reader picks it.
bool read_key_block(const SecretBytes& text, PemBlock& block) {
    // Without the NUL; BIO_new_mem_buf makes a read-only view, no copy.
    const OwnedBio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size() - 1)));
    while (bio) {
        block.clear();
        if (PEM_read_bio_ex(bio.get(), &block.name, &block.header, &block.data, &block.length,
                            PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) != 1) {
            return false;
        }
        if (std::string_view(block.name).ends_with("PRIVATE KEY")) {
            return true;
        }
    }
    return false;
}

struct PemKind {
    Label label = Label::Pkcs8;
    bool encrypted = false;
};

// What the block's label and headers say, before any passphrase.
Result<PemKind, PrivateKeyError> classify(PemBlock& block) {
    const std::string_view name(block.name);
    if (name == "ENCRYPTED PRIVATE KEY") {
        const unsigned char* cursor = block.data;
        const OwnedSig envelope(d2i_X509_SIG(nullptr, &cursor, block.length));
        if (!envelope) {
            return fail(error(PrivateKeyErrorKind::Corrupt));
        }
        if (const auto refused = check_pkcs8_key_derivation(*envelope)) {
            return fail(error(*refused));
        }
        return PemKind{.label = Label::EncryptedPkcs8, .encrypted = true};
    }
    if (name != "PRIVATE KEY" && name != "RSA PRIVATE KEY" && name != "EC PRIVATE KEY") {
        return fail(error(PrivateKeyErrorKind::Unsupported));
    }
    EVP_CIPHER_INFO cipher{};
    if (PEM_get_EVP_CIPHER_INFO(block.header, &cipher) != 1) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    return PemKind{.label = name == "PRIVATE KEY" ? Label::Pkcs8 : Label::Traditional,
                   .encrypted = cipher.cipher != nullptr};
}

// OpenSSL asks for the passphrase through this; without one the answer is no, which keeps
// OpenSSL from asking on the terminal.
int give_passphrase(char* buffer, int size, int /*writing*/, void* user_data) {
    const auto* passphrase = static_cast<const SecretString*>(user_data);
    if (passphrase == nullptr || size < 0 || passphrase->size() > static_cast<std::size_t>(size)) {
        return -1;
    }
    std::memcpy(buffer, passphrase->c_str(), passphrase->size());
    return static_cast<int>(passphrase->size());
}

// PKCS#8 is decoded here rather than by PEM_read_bio_PrivateKey: OpenSSL's decoders would
// each decrypt the envelope again, running its key derivation a few dozen times over when the
// passphrase is wrong.
OwnedPkey decode_pkcs8(const PemBlock& block, const SecretString* passphrase, bool encrypted) {
    const unsigned char* cursor = block.data;
    OwnedInfo info;
    if (encrypted) {
        const OwnedSig envelope(d2i_X509_SIG(nullptr, &cursor, block.length));
        if (envelope && passphrase != nullptr) {
            info.reset(PKCS8_decrypt(envelope.get(), passphrase->c_str(),
                                     static_cast<int>(passphrase->size())));
        }
    } else {
        info.reset(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, block.length));
    }
    return OwnedPkey(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
}

// PKCS#1 and SEC1, whose encryption derives its key with a single MD5.
OwnedPkey decode_traditional(const SecretBytes& text, const SecretString* passphrase) {
    const OwnedBio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size() - 1)));
    return OwnedPkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, give_passphrase,
                                                   const_cast<SecretString*>(passphrase))
                         : nullptr);
}

bool is_read_curve(const EVP_PKEY* key) {
    std::array<char, 64> group{};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(),
                                       &length) != 1) {
        return false;
    }
    const std::string_view name(group.data(), length);
    return name == "prime256v1" || name == "secp384r1" || name == "secp521r1";
}

// libssh gets the key unencrypted, as PKCS#8 written into OpenSSL's secure memory, so that it
// does not run the key derivation once more.
Result<PrivateKey, PrivateKeyError> import_decoded(const EVP_PKEY* key) {
    const OwnedBio bio(BIO_new(BIO_s_secmem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    char* written = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &written);
    if (written == nullptr || length <= 0) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    SecretBytes text(written, written + length);
    text.push_back('\0');
    return import_key_text(text, nullptr, PrivateKeyErrorKind::Corrupt);
}

Result<PrivateKey, PrivateKeyError> import_ed25519(const EVP_PKEY* key) {
    SecretBytes seed(32);
    std::vector<std::uint8_t> public_key(32);
    std::size_t seed_length = seed.size();
    std::size_t public_length = public_key.size();
    if (EVP_PKEY_get_raw_private_key(key, seed.data(), &seed_length) != 1 || seed_length != 32 ||
        EVP_PKEY_get_raw_public_key(key, public_key.data(), &public_length) != 1 ||
        public_length != 32) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    return import_key_text(ed25519_key_text(seed, public_key, ""), nullptr,
                           PrivateKeyErrorKind::Corrupt);
}

Result<PrivateKey, PrivateKeyError> import_pkey(const EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA:
            return import_decoded(key);
        case EVP_PKEY_EC:
            if (!is_read_curve(key)) {
                return fail(error(PrivateKeyErrorKind::Unsupported));
            }
            return import_decoded(key);
        case EVP_PKEY_ED25519:
            // libssh 0.10 reads this one from PKCS#8 but cannot give its public half.
            return import_ed25519(key);
        default:
            return fail(error(PrivateKeyErrorKind::Unsupported));
    }
}

Result<PrivateKey, PrivateKeyError> read_block(const SecretBytes& text,
                                               const SecretString* passphrase) {
    PemBlock block;
    if (!read_key_block(text, block)) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    const auto kind = classify(block);
    if (!kind) {
        return fail(kind.error());
    }
    if (kind->encrypted && passphrase == nullptr) {
        return fail(error(PrivateKeyErrorKind::PassphraseRequired));
    }
    const OwnedPkey key = kind->label == Label::Traditional
                              ? decode_traditional(text, passphrase)
                              : decode_pkcs8(block, passphrase, kind->encrypted);
    if (!key) {
        return fail(error(kind->encrypted ? PrivateKeyErrorKind::WrongPassphrase
                                          : PrivateKeyErrorKind::Corrupt));
    }
    return import_pkey(key.get());
}

}  // namespace

Result<PrivateKey, PrivateKeyError> read_pem_key(const SecretBytes& text,
                                                 const SecretString* passphrase) {
    auto result = read_block(text, passphrase);
    // Nothing OpenSSL complained about here concerns the next user of this thread.
    ERR_clear_error();
    return result;
}

}  // namespace talvik::session::key_format

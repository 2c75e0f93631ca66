#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "session/private_keys/private_key_putty.hpp"

namespace talvik::session::key_format {
namespace {

constexpr std::size_t cipher_key_size = 32;
constexpr std::size_t cipher_iv_size = 16;

PrivateKeyError error(PrivateKeyErrorKind kind) {
    return PrivateKeyError{kind};
}

// The keys one passphrase gives a file: the cipher's key and IV (when encrypted) and the
// MAC's key.
struct FileKeys {
    SecretBytes cipher_key;
    SecretBytes cipher_iv;
    SecretBytes mac_key;
};

struct FreeDigest {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
struct FreeCipher {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

// SHA-1 of `prefix` followed by the passphrase, appended to `out`.
bool append_sha1(Bytes prefix, std::string_view passphrase, SecretBytes& out) {
    const std::unique_ptr<EVP_MD_CTX, FreeDigest> context(EVP_MD_CTX_new());
    const std::size_t start = out.size();
    out.resize(start + 20);
    unsigned int length = 0;
    return context && EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) == 1 &&
           EVP_DigestUpdate(context.get(), prefix.data(), prefix.size()) == 1 &&
           EVP_DigestUpdate(context.get(), passphrase.data(), passphrase.size()) == 1 &&
           EVP_DigestFinal_ex(context.get(), out.data() + start, &length) == 1 && length == 20;
}

// Version 2: the cipher key is SHA-1 of a 32-bit counter (0, then 1) and the passphrase, cut to
// 32 bytes, with an IV of zeros; the MAC key is SHA-1 of a fixed text and the passphrase, the
// passphrase being empty for a file that is not encrypted.
std::optional<FileKeys> version2_keys(const PuttyKeyFile& file, std::string_view passphrase) {
    static constexpr std::uint8_t counter0[4] = {0, 0, 0, 0};
    static constexpr std::uint8_t counter1[4] = {0, 0, 0, 1};
    static constexpr std::string_view mac_label = "putty-private-key-file-mac-key";
    FileKeys keys;
    if (file.encrypted()) {
        if (!append_sha1(counter0, passphrase, keys.cipher_key) ||
            !append_sha1(counter1, passphrase, keys.cipher_key)) {
            return std::nullopt;
        }
        keys.cipher_key.resize(cipher_key_size);
        keys.cipher_iv.assign(cipher_iv_size, 0);
    }
    if (!append_sha1(as_bytes(mac_label), file.encrypted() ? passphrase : "", keys.mac_key)) {
        return std::nullopt;
    }
    return keys;
}

argon2_type to_argon2_type(Argon2Flavour flavour) {
    switch (flavour) {
        case Argon2Flavour::Argon2d:
            return Argon2_d;
        case Argon2Flavour::Argon2i:
            return Argon2_i;
        case Argon2Flavour::Argon2id:
            break;
    }
    return Argon2_id;
}

// Version 3: Argon2 of the passphrase gives 80 bytes, the cipher key, IV and MAC key in turn;
// a file that is not encrypted has an empty MAC key.
std::optional<FileKeys> version3_keys(const PuttyKeyFile& file, std::string_view passphrase) {
    FileKeys keys;
    if (!file.encrypted()) {
        return keys;
    }
    if (!file.argon2) {
        return std::nullopt;
    }
    const Argon2Parameters& argon2 = *file.argon2;
    SecretBytes derived(cipher_key_size + cipher_iv_size + 32);
    const int result =
        argon2_hash(argon2.passes, argon2.memory_kib, argon2.parallelism, passphrase.data(),
                    passphrase.size(), argon2.salt.data(), argon2.salt.size(), derived.data(),
                    derived.size(), nullptr, 0, to_argon2_type(argon2.flavour), ARGON2_VERSION_13);
    if (result != ARGON2_OK) {
        return std::nullopt;
    }
    const auto part = [&](std::size_t offset, std::size_t size) {
        return SecretBytes(derived.begin() + static_cast<std::ptrdiff_t>(offset),
                           derived.begin() + static_cast<std::ptrdiff_t>(offset + size));
    };
    keys.cipher_key = part(0, cipher_key_size);
    keys.cipher_iv = part(cipher_key_size, cipher_iv_size);
    keys.mac_key = part(cipher_key_size + cipher_iv_size, 32);
    return keys;
}

// AES-256-CBC without padding; the blob's size is a multiple of 16, checked when parsed.
std::optional<SecretBytes> decrypt(const SecretBytes& blob, const FileKeys& keys) {
    const std::unique_ptr<EVP_CIPHER_CTX, FreeCipher> context(EVP_CIPHER_CTX_new());
    SecretBytes plain(blob.size() + 16);
    int written = 0;
    int final_written = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keys.cipher_key.data(),
                           keys.cipher_iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_DecryptUpdate(context.get(), plain.data(), &written, blob.data(),
                          static_cast<int>(blob.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), plain.data() + written, &final_written) != 1) {
        return std::nullopt;
    }
    plain.resize(static_cast<std::size_t>(written + final_written));
    return plain;
}

// What the MAC covers: algorithm, encryption, comment, public blob and plain private blob,
// each as an SSH string.
bool mac_matches(const PuttyKeyFile& file, const SecretBytes& plain, const FileKeys& keys) {
    SecretBytes covered;
    covered.reserve(file.algorithm.size() + file.encryption.size() + file.comment.size() +
                    file.public_blob.size() + plain.size() + 20);
    put_string(covered, file.algorithm);
    put_string(covered, file.encryption);
    put_string(covered, file.comment);
    put_string(covered, file.public_blob);
    put_string(covered, plain);
    const EVP_MD* digest = file.version == 2 ? EVP_sha1() : EVP_sha256();
    SecretBytes mac(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (HMAC(digest, keys.mac_key.data(), static_cast<int>(keys.mac_key.size()), covered.data(),
             covered.size(), mac.data(), &length) == nullptr) {
        return false;
    }
    return length == file.mac.size() && CRYPTO_memcmp(mac.data(), file.mac.data(), length) == 0;
}

}  // namespace

Result<SecretBytes, PrivateKeyError> unlock_putty_key(const PuttyKeyFile& file,
                                                      const SecretString* passphrase) {
    if (file.encrypted() && passphrase == nullptr) {
        return fail(error(PrivateKeyErrorKind::PassphraseRequired));
    }
    const std::string_view secret = passphrase != nullptr ? passphrase->view() : "";
    const auto keys = file.version == 2 ? version2_keys(file, secret) : version3_keys(file, secret);
    if (!keys) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    auto plain = file.encrypted() ? decrypt(file.private_blob, *keys)
                                  : std::optional<SecretBytes>(file.private_blob);
    if (!plain) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    if (!mac_matches(file, *plain, *keys)) {
        return fail(error(file.encrypted() ? PrivateKeyErrorKind::WrongPassphrase
                                           : PrivateKeyErrorKind::Corrupt));
    }
    return std::move(*plain);
}

}  // namespace talvik::session::key_format

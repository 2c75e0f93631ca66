#include "session/private_keys/private_key_openssh.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "session/private_keys/private_key_import.hpp"

namespace talvik::session::key_format {
namespace {

constexpr std::string_view magic{"openssh-key-v1\0", 15};

struct Cipher {
    std::string_view name;
    std::size_t block_size;
};

// The ciphers libssh decrypts key files with. The AEAD ones ssh-keygen also offers
// (aes*-gcm@openssh.com, chacha20-poly1305@openssh.com) make libssh 0.10 call a null function.
constexpr std::array<Cipher, 7> ciphers{{
    {"3des-cbc", 8},
    {"aes128-cbc", 16},
    {"aes192-cbc", 16},
    {"aes256-cbc", 16},
    {"aes128-ctr", 16},
    {"aes192-ctr", 16},
    {"aes256-ctr", 16},
}};

const Cipher* find_cipher(Bytes name) {
    for (const auto& cipher : ciphers) {
        if (equal_bytes(name, cipher.name)) {
            return &cipher;
        }
    }
    return nullptr;
}

PrivateKeyError error(PrivateKeyErrorKind kind) {
    return PrivateKeyError{kind};
}

// The base64 between the BEGIN and END lines, line breaks and blanks left out.
std::optional<SecretBytes> armored_body(std::string_view text) {
    text.remove_prefix(openssh_begin_line.size());
    const auto end = text.find(openssh_end_line);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    SecretBytes base64;
    base64.reserve(end);
    for (const char c : text.substr(0, end)) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            base64.push_back(static_cast<std::uint8_t>(c));
        }
    }
    return decode_base64(as_text(base64));
}

Result<OpensshKeyInfo, PrivateKeyError> check_kdf(WireReader& reader) {
    const auto kdf = reader.string();
    const auto options = reader.string();
    if (!kdf || !options) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    if (!equal_bytes(*kdf, "bcrypt")) {
        return fail(error(equal_bytes(*kdf, "none") ? PrivateKeyErrorKind::Corrupt
                                                    : PrivateKeyErrorKind::Unsupported));
    }
    WireReader options_reader(*options);
    const auto salt = options_reader.string();
    const auto rounds = options_reader.u32();
    if (!salt || salt->empty() || !rounds || *rounds == 0 || !options_reader.at_end()) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    if (*rounds > max_bcrypt_rounds) {
        return fail(error(PrivateKeyErrorKind::Unsupported));
    }
    return OpensshKeyInfo{.encrypted = true};
}

}  // namespace

Result<OpensshKeyInfo, PrivateKeyError> inspect_openssh_key(std::string_view text) {
    const auto body = armored_body(text);
    if (!body) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    WireReader reader(*body);
    const auto head = reader.raw(magic.size());
    const auto cipher_name = reader.string();
    if (!head || !equal_bytes(*head, magic) || !cipher_name) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    OpensshKeyInfo info;
    std::size_t block_size = 8;
    if (equal_bytes(*cipher_name, "none")) {
        if (!reader.string_equal("none") || !reader.string_equal("")) {
            return fail(error(PrivateKeyErrorKind::Corrupt));
        }
    } else {
        const Cipher* cipher = find_cipher(*cipher_name);
        if (cipher == nullptr) {
            return fail(error(PrivateKeyErrorKind::Unsupported));
        }
        auto checked = check_kdf(reader);
        if (!checked) {
            return fail(checked.error());
        }
        info = *checked;
        block_size = cipher->block_size;
    }
    const auto key_count = reader.u32();
    const auto public_blob = reader.string();
    const auto private_section = reader.string();
    if (!key_count || *key_count != 1 || !public_blob || !private_section ||
        private_section->empty() || private_section->size() % block_size != 0) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    const auto key_type = WireReader(*public_blob).string();
    if (!key_type) {
        return fail(error(PrivateKeyErrorKind::Corrupt));
    }
    if (!is_read_algorithm(as_text(*key_type))) {
        return fail(error(PrivateKeyErrorKind::Unsupported));
    }
    // A plain private part must open with two equal check numbers and the public key's type;
    // libssh 0.10 leaks memory on a type it does not know.
    if (!info.encrypted) {
        WireReader section(*private_section);
        const auto check1 = section.u32();
        const auto check2 = section.u32();
        const auto private_type = section.string();
        if (!check1 || !check2 || *check1 != *check2 || !private_type ||
            !std::equal(private_type->begin(), private_type->end(), key_type->begin(),
                        key_type->end())) {
            return fail(error(PrivateKeyErrorKind::Corrupt));
        }
    }
    return info;
}

SecretBytes openssh_key_text(Bytes public_blob, Bytes private_fields, std::string_view comment) {
    // With no cipher the two check numbers only have to agree.
    constexpr std::uint32_t check = 0x74616c76;
    SecretBytes section;
    section.reserve(private_fields.size() + comment.size() + 24);
    put_u32(section, check);
    put_u32(section, check);
    put_raw(section, private_fields);
    put_string(section, comment);
    for (std::uint8_t pad = 1; section.size() % 8 != 0; ++pad) {
        section.push_back(pad);
    }

    SecretBytes binary;
    binary.reserve(magic.size() + public_blob.size() + section.size() + 40);
    put_raw(binary, as_bytes(magic));
    put_string(binary, "none");
    put_string(binary, "none");
    put_string(binary, "");
    put_u32(binary, 1);
    put_string(binary, public_blob);
    put_string(binary, section);

    SecretBytes text;
    text.reserve(binary.size() * 4 / 3 + binary.size() / 35 + 100);
    put_raw(text, as_bytes(openssh_begin_line));
    text.push_back('\n');
    append_base64_lines(binary, 70, text);
    put_raw(text, as_bytes(openssh_end_line));
    text.push_back('\n');
    text.push_back('\0');
    return text;
}

SecretBytes ed25519_key_text(Bytes seed, Bytes public_key, std::string_view comment) {
    SecretBytes public_blob;
    put_string(public_blob, "ssh-ed25519");
    put_string(public_blob, public_key);
    // OpenSSH keeps the seed followed by the public key as the private half.
    SecretBytes secret;
    put_raw(secret, seed);
    put_raw(secret, public_key);
    SecretBytes fields;
    put_string(fields, "ssh-ed25519");
    put_string(fields, public_key);
    put_string(fields, secret);
    return openssh_key_text(public_blob, fields, comment);
}

}  // namespace talvik::session::key_format

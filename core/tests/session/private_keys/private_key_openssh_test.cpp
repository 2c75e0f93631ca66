// OpenSSH's format: what is checked before libssh sees a file, from files ssh-keygen wrote and
// then altered: the key derivation's cost, the cipher, and the container's structure.

#include "session/private_keys/private_key_openssh.hpp"

#include <gtest/gtest.h>

#include <string>

#include "private_key_test_support.hpp"
#include "session/private_keys/private_key.hpp"
#include "session/private_keys/private_key_bytes.hpp"

namespace talvik::session {
namespace {

using namespace key_test;
using namespace key_format;
using Kind = PrivateKeyErrorKind;

// The fields of an OpenSSH key file, to be changed and written back.
struct Container {
    std::string cipher;
    std::string kdf;
    SecretBytes kdf_options;
    std::uint32_t key_count = 0;
    SecretBytes public_blob;
    SecretBytes private_section;
};

SecretBytes bytes_of(Bytes bytes) {
    return SecretBytes(bytes.begin(), bytes.end());
}

Container parse(const std::string& text) {
    std::string base64;
    const auto begin = text.find('\n') + 1;
    for (const char c : text.substr(begin, text.find("-----END") - begin)) {
        if (c != '\n') {
            base64 += c;
        }
    }
    const auto binary = decode_base64(base64);
    EXPECT_TRUE(binary);
    WireReader reader(*binary);
    reader.raw(15);
    Container container;
    container.cipher = std::string(as_text(*reader.string()));
    container.kdf = std::string(as_text(*reader.string()));
    container.kdf_options = bytes_of(*reader.string());
    container.key_count = *reader.u32();
    container.public_blob = bytes_of(*reader.string());
    container.private_section = bytes_of(*reader.string());
    return container;
}

std::string write(const Container& container) {
    SecretBytes binary;
    put_raw(binary, as_bytes(std::string_view("openssh-key-v1\0", 15)));
    put_string(binary, container.cipher);
    put_string(binary, container.kdf);
    put_string(binary, container.kdf_options);
    put_u32(binary, container.key_count);
    put_string(binary, container.public_blob);
    put_string(binary, container.private_section);
    SecretBytes text;
    put_raw(text, as_bytes("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    append_base64_lines(binary, 70, text);
    put_raw(text, as_bytes("-----END OPENSSH PRIVATE KEY-----\n"));
    return std::string(as_text(text));
}

SecretBytes bcrypt_options(std::size_t salt_size, std::uint32_t rounds) {
    SecretBytes options;
    put_string(options, SecretBytes(salt_size, 7));
    put_u32(options, rounds);
    return options;
}

Result<PrivateKey, PrivateKeyError> read(const Container& container, bool with_passphrase) {
    const SecretString passphrase(fixture_passphrase);
    return decode_private_key(write(container), with_passphrase ? &passphrase : nullptr);
}

TEST(OpensshContainer, TheTestsOwnRewritingKeepsTheKey) {
    const Container plain = parse(read_text(fixture("ed25519_openssh")));
    const Container encrypted = parse(read_text(fixture("rsa_openssh_enc")));
    EXPECT_TRUE(read(plain, false));
    EXPECT_TRUE(read(encrypted, true));
}

// Each bcrypt round costs milliseconds; a file may not hold the reader for hours.
TEST(OpensshContainer, BcryptRoundsBeyondTheLimitAreRefused) {
    Container container = parse(read_text(fixture("ed25519_openssh_enc")));
    for (const std::uint32_t rounds : {max_bcrypt_rounds + 1, std::uint32_t{0xffffffff}}) {
        container.kdf_options = bcrypt_options(16, rounds);
        EXPECT_TRUE(failed_with(read(container, true), Kind::Unsupported)) << rounds;
        EXPECT_TRUE(failed_with(read(container, false), Kind::Unsupported)) << rounds;
    }
    // Within the limit the rounds are used: others derive another key.
    container.kdf_options = bcrypt_options(16, 1);
    EXPECT_TRUE(failed_with(read(container, true), Kind::WrongPassphrase));
}

TEST(OpensshContainer, AStructureThatDoesNotHoldTogetherIsCorrupt) {
    const Container plain = parse(read_text(fixture("ed25519_openssh")));
    const Container encrypted = parse(read_text(fixture("ed25519_openssh_enc")));
    std::vector<std::pair<const char*, Container>> cases;
    const auto add = [&](const char* what, const Container& base, auto change) {
        Container changed = base;
        change(changed);
        cases.emplace_back(what, std::move(changed));
    };
    add("two keys", plain, [](Container& c) { c.key_count = 2; });
    add("no key", plain, [](Container& c) { c.key_count = 0; });
    add("no cipher but a key derivation", plain, [](Container& c) { c.kdf = "bcrypt"; });
    add("no cipher but options", plain,
        [](Container& c) { c.kdf_options = bcrypt_options(16, 16); });
    add("a cipher but no key derivation", encrypted, [](Container& c) { c.kdf = "none"; });
    add("zero rounds", encrypted, [](Container& c) { c.kdf_options = bcrypt_options(16, 0); });
    add("no salt", encrypted, [](Container& c) { c.kdf_options = bcrypt_options(0, 16); });
    add("options with more after them", encrypted,
        [](Container& c) { c.kdf_options.push_back(0); });
    add("encrypted part not whole blocks", encrypted,
        [](Container& c) { c.private_section.resize(c.private_section.size() - 1); });
    add("no public key", encrypted, [](Container& c) { c.public_blob.clear(); });
    add("check numbers that differ", plain, [](Container& c) { c.private_section[0] ^= 1; });
    add("private part of another key type", plain, [](Container& c) {
        // "ssh-ed25519" becomes "ssh-ed25518".
        c.private_section[8 + 4 + 10] ^= 1;
    });
    for (const auto& [what, container] : cases) {
        // Without a passphrase too: a damaged file never asks for one.
        EXPECT_TRUE(failed_with(read(container, false), Kind::Corrupt)) << what;
        EXPECT_TRUE(failed_with(read(container, true), Kind::Corrupt)) << what;
    }
}

TEST(OpensshContainer, UnknownCiphersAndKeyDerivationsAreUnsupported) {
    Container container = parse(read_text(fixture("ed25519_openssh_enc")));
    container.kdf = "argon2";
    EXPECT_TRUE(failed_with(read(container, true), Kind::Unsupported));
    container = parse(read_text(fixture("ed25519_openssh_enc")));
    container.cipher = "twofish-cbc";
    EXPECT_TRUE(failed_with(read(container, false), Kind::Unsupported));
}

TEST(OpensshContainer, OtherKeyTypesAreUnsupported) {
    for (const char* name : {"ed25519_openssh", "ed25519_openssh_enc"}) {
        Container container = parse(read_text(fixture(name)));
        SecretBytes blob;
        put_string(blob, "ssh-dss");
        put_raw(blob, Bytes(container.public_blob).subspan(4 + 11));
        container.public_blob = blob;
        EXPECT_TRUE(failed_with(read(container, false), Kind::Unsupported)) << name;
    }
}

TEST(OpensshContainer, AnEncryptedPartThatIsDamagedIsAWrongPassphrase) {
    Container container = parse(read_text(fixture("ed25519_openssh_enc")));
    container.private_section[5] ^= 0x40;
    EXPECT_TRUE(failed_with(read(container, false), Kind::PassphraseRequired));
    EXPECT_TRUE(failed_with(read(container, true), Kind::WrongPassphrase));
}

// A plain key's private part goes to libssh as it stands: damage anywhere in it, or a part cut
// short, must give an error or the key, never a crash.
TEST(OpensshContainer, DamageInAPlainPrivatePartNeverCrashes) {
    for (const char* name : {"ed25519_openssh", "ecdsa521_openssh", "rsa_openssh"}) {
        const Container original = parse(read_text(fixture(name)));
        for (std::size_t i = 0; i < original.private_section.size(); ++i) {
            Container changed = original;
            changed.private_section[i] ^= 0x80;
            const auto key = read(changed, false);
            EXPECT_TRUE(key || key.error().kind == Kind::Corrupt) << name << " byte " << i;
        }
        for (std::size_t size = 8; size < original.private_section.size(); size += 8) {
            Container changed = original;
            changed.private_section.resize(size);
            EXPECT_TRUE(failed_with(read(changed, false), Kind::Corrupt)) << name << " " << size;
        }
    }
}

}  // namespace
}  // namespace talvik::session

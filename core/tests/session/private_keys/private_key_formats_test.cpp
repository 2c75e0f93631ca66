// Every key file format the reader takes, written by the real tools (ssh-keygen, openssl and
// puttygen): the key read is the one ssh-keygen -y reports, an encrypted file asks for its
// passphrase and refuses a wrong one, and a passphrase given for a plain file does no harm.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "private_key_test_support.hpp"
#include "session/private_keys/private_key.hpp"

namespace talvik::session {
namespace {

using namespace key_test;

struct Fixture {
    const char* name;
    bool encrypted;
};

void PrintTo(const Fixture& fixture, std::ostream* out) {
    *out << fixture.name;
}

const std::vector<Fixture> fixtures = {
    // ssh-keygen, OpenSSH's format (also what -m RFC4716 writes).
    {"ed25519_openssh", false},
    {"ed25519_openssh_enc", true},
    {"ed25519_openssh_aes128cbc", true},
    {"ecdsa256_openssh", false},
    {"ecdsa384_openssh", false},
    {"ecdsa384_openssh_enc", true},
    {"ecdsa521_openssh", false},
    {"rsa_openssh", false},
    {"rsa_openssh_enc", true},
    {"rsa_rfc4716", false},
    // ssh-keygen -m PKCS8 and -m PEM (PKCS#1 RSA, SEC1 EC).
    {"rsa_pkcs8", false},
    {"rsa_pkcs8_enc", true},
    {"ecdsa256_pkcs8", false},
    {"ecdsa256_pkcs8_enc", true},
    {"rsa_pem", false},
    {"rsa_pem_enc", true},
    {"ecdsa521_pem", false},
    {"ecdsa521_pem_enc", true},
    // openssl genpkey / pkey / ec.
    {"openssl_rsa_pkcs8", false},
    {"openssl_rsa_pkcs1", false},
    {"openssl_rsa_pkcs1_enc", true},
    {"openssl_ecdsa256_sec1", false},
    {"openssl_ecdsa256_sec1_enc", true},
    {"openssl_ecdsa384_pkcs8_enc", true},
    {"openssl_ecdsa256_scrypt_pkcs8_enc", true},
    {"openssl_ecdsa256_pbes1_pkcs8_enc", true},
    {"openssl_ed25519_pkcs8", false},
    {"openssl_ed25519_pkcs8_enc", true},
    // puttygen, versions 2 and 3.
    {"ed25519_v2.ppk", false},
    {"ed25519_v2_enc.ppk", true},
    {"ed25519_v3.ppk", false},
    {"ed25519_v3_enc.ppk", true},
    {"ed25519_v3_argon2i.ppk", true},
    {"ed25519_v3_argon2d.ppk", true},
    {"ecdsa256_v2.ppk", false},
    {"ecdsa256_v2_enc.ppk", true},
    {"ecdsa256_v3.ppk", false},
    {"ecdsa256_v3_enc.ppk", true},
    {"ecdsa384_v2.ppk", false},
    {"ecdsa384_v2_enc.ppk", true},
    {"ecdsa384_v3.ppk", false},
    {"ecdsa384_v3_enc.ppk", true},
    {"ecdsa521_v2.ppk", false},
    {"ecdsa521_v2_enc.ppk", true},
    {"ecdsa521_v3.ppk", false},
    {"ecdsa521_v3_enc.ppk", true},
    {"rsa_v2.ppk", false},
    {"rsa_v2_enc.ppk", true},
    {"rsa_v3.ppk", false},
    {"rsa_v3_enc.ppk", true},
};

class KeyFileFormats : public ::testing::TestWithParam<Fixture> {};

TEST_P(KeyFileFormats, ReadsTheKeySshKeygenReports) {
    const Fixture& file = GetParam();
    const SecretString passphrase(fixture_passphrase);
    const auto key = file.encrypted ? read_private_key_file(fixture(file.name), passphrase)
                                    : read_private_key_file(fixture(file.name));
    ASSERT_TRUE(key) << kind_name(key);
    const PublicLine expected = expected_public(file.name);
    EXPECT_EQ(key->algorithm_name(), expected.algorithm);
    EXPECT_EQ(key->public_key_base64(), expected.base64);
    EXPECT_TRUE(ssh_key_is_private(key->get()));
}

TEST_P(KeyFileFormats, AnEncryptedFileAsksForItsPassphraseAndRefusesAWrongOne) {
    const Fixture& file = GetParam();
    const SecretString wrong("Talvik pass ü");
    if (file.encrypted) {
        EXPECT_TRUE(failed_with(read_private_key_file(fixture(file.name)),
                                PrivateKeyErrorKind::PassphraseRequired));
        EXPECT_TRUE(failed_with(read_private_key_file(fixture(file.name), wrong),
                                PrivateKeyErrorKind::WrongPassphrase));
        EXPECT_TRUE(failed_with(read_private_key_file(fixture(file.name), SecretString()),
                                PrivateKeyErrorKind::WrongPassphrase));
    } else {
        // A saved passphrase for a key that has since lost its encryption is no obstacle.
        const auto key = read_private_key_file(fixture(file.name), wrong);
        ASSERT_TRUE(key) << kind_name(key);
        EXPECT_EQ(key->public_key_base64(), expected_public(file.name).base64);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, KeyFileFormats, ::testing::ValuesIn(fixtures),
                         [](const ::testing::TestParamInfo<Fixture>& param_info) {
                             std::string name = param_info.param.name;
                             for (char& c : name) {
                                 c = (c == '.') ? '_' : c;
                             }
                             return name;
                         });

// The key read from a PuTTY file is the very key puttygen was given, private half included.
TEST(PuttyKeyFiles, HoldTheSamePrivateKeyAsTheirOpensshSource) {
    const SecretString passphrase(fixture_passphrase);
    for (const std::string base : {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa"}) {
        const auto source = read_private_key_file(fixture(base + "_openssh"));
        ASSERT_TRUE(source) << base;
        for (const std::string suffix : {"_v2.ppk", "_v3.ppk", "_v2_enc.ppk", "_v3_enc.ppk"}) {
            const auto converted = read_private_key_file(fixture(base + suffix), passphrase);
            ASSERT_TRUE(converted) << base + suffix << ": " << kind_name(converted);
            EXPECT_EQ(ssh_key_cmp(converted->get(), source->get(), SSH_KEY_CMP_PRIVATE), 0)
                << base + suffix;
        }
    }
}

TEST(KeyText, TakesWindowsLineEndsAndLeadingBlankLines) {
    for (const std::string name : {"ed25519_v3.ppk", "rsa_v2_enc.ppk", "ed25519_openssh_enc",
                                   "rsa_pem_enc", "ecdsa256_pkcs8_enc"}) {
        std::string crlf = "\r\n\n";
        for (const char c : read_text(fixture(name))) {
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        const SecretString passphrase(fixture_passphrase);
        const auto key = decode_private_key(crlf, &passphrase);
        ASSERT_TRUE(key) << name << ": " << kind_name(key);
        EXPECT_EQ(key->public_key_base64(), expected_public(name).base64) << name;
    }
}

}  // namespace
}  // namespace talvik::session

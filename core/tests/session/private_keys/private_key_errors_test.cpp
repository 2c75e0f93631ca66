// What goes wrong with key files, and how the authentication sees it: each failure has its
// kind, and only a well-formed encrypted key read without a passphrase is the "encrypted" one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "private_key_test_support.hpp"
#include "session/private_keys/private_key.hpp"
#include "support/temp_folder.hpp"

namespace talvik::session {
namespace {

namespace fs = std::filesystem;
using namespace key_test;

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string first_half(const std::string& text) {
    return text.substr(0, text.size() / 2);
}

// The last hex digit of the MAC line, changed.
std::string with_changed_mac(std::string text) {
    auto at = text.find("Private-MAC: ");
    at = text.find_first_of("\r\n", at) - 1;
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
}

struct TextCase {
    const char* name;
    std::string text;
    bool with_passphrase;
    PrivateKeyErrorKind expected;
};

void PrintTo(const TextCase& text_case, std::ostream* out) {
    *out << text_case.name;
}

std::vector<TextCase> text_cases() {
    const auto file = [](const char* name) { return read_text(fixture(name)); };
    using Kind = PrivateKeyErrorKind;
    return {
        // Truncated files are damaged, not "encrypted", even when the part left says so.
        {"TruncatedOpenssh", first_half(file("ed25519_openssh")), false, Kind::Corrupt},
        {"TruncatedEncryptedOpenssh", first_half(file("rsa_openssh_enc")), false, Kind::Corrupt},
        {"TruncatedPkcs1", first_half(file("rsa_pem")), false, Kind::Corrupt},
        {"TruncatedEncryptedPkcs8", first_half(file("rsa_pkcs8_enc")), false, Kind::Corrupt},
        {"TruncatedEncryptedSec1", first_half(file("ecdsa521_pem_enc")), false, Kind::Corrupt},
        {"TruncatedPuttyV2", first_half(file("rsa_v2.ppk")), false, Kind::Corrupt},
        {"TruncatedEncryptedPuttyV3", first_half(file("rsa_v3_enc.ppk")), false, Kind::Corrupt},
        // A MAC that does not match: damage in a plain file, indistinguishable from a wrong
        // passphrase in an encrypted one.
        {"MacMismatchV2", with_changed_mac(file("ed25519_v2.ppk")), false, Kind::Corrupt},
        {"MacMismatchV3", with_changed_mac(file("ecdsa256_v3.ppk")), false, Kind::Corrupt},
        {"MacMismatchEncryptedV2", with_changed_mac(file("ed25519_v2_enc.ppk")), true,
         Kind::WrongPassphrase},
        {"MacMismatchEncryptedV3", with_changed_mac(file("ed25519_v3_enc.ppk")), true,
         Kind::WrongPassphrase},
        {"CommentChangedUnderTheMac",
         replaced(file("ed25519_v3.ppk"), "Comment: ed25519_openssh", "Comment: ed25519_other"),
         false, Kind::Corrupt},
        // PuTTY versions and ciphers other than 2 and 3, none and aes256-cbc.
        {"PuttyVersion4",
         replaced(file("ed25519_v3.ppk"), "PuTTY-User-Key-File-3", "PuTTY-User-Key-File-4"), false,
         Kind::Unsupported},
        {"PuttyVersion1",
         replaced(file("ed25519_v2.ppk"), "PuTTY-User-Key-File-2", "PuTTY-User-Key-File-1"), false,
         Kind::Unsupported},
        {"PuttyOtherCipher", replaced(file("ed25519_v2_enc.ppk"), "aes256-cbc", "aes128-cbc"), true,
         Kind::Unsupported},
        {"PuttyOtherKeyDerivation", replaced(file("ed25519_v3_enc.ppk"), "Argon2id", "scrypt"),
         true, Kind::Unsupported},
        {"PuttyDsa", file("unsupported_dsa_v3.ppk"), false, Kind::Unsupported},
        // Ciphers of OpenSSH's format that libssh cannot decrypt a key file with.
        {"OpensshChacha20", file("ed25519_openssh_chacha"), true, Kind::Unsupported},
        {"OpensshAesGcm", file("ed25519_openssh_gcm"), true, Kind::Unsupported},
        {"OpensshChacha20WithoutPassphrase", file("ed25519_openssh_chacha"), false,
         Kind::Unsupported},
        // Key derivations costlier than the limits, refused before any work.
        {"Pkcs8Pbkdf2Iterations", file("unsupported_pbkdf2_iterations_pkcs8"), true,
         Kind::Unsupported},
        {"Pkcs8Pbkdf2IterationsWithoutPassphrase", file("unsupported_pbkdf2_iterations_pkcs8"),
         false, Kind::Unsupported},
        {"Pkcs8ScryptCost", file("unsupported_scrypt_cost_pkcs8"), true, Kind::Unsupported},
        // Keys of other types and curves.
        {"DsaPem", file("unsupported_dsa_pem"), false, Kind::Unsupported},
        {"Ed448Pkcs8", file("unsupported_ed448_pkcs8"), false, Kind::Unsupported},
        {"Secp256k1Sec1", file("unsupported_secp256k1_sec1"), false, Kind::Unsupported},
        {"Ssh2EncryptedFormat",
         "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nP2/56wAAAAA=\n"
         "---- END SSH2 ENCRYPTED PRIVATE KEY ----\n",
         false, Kind::Unsupported},
        // Not key files at all.
        {"Garbage", "this is not a key\nat all\n", false, Kind::Corrupt},
        {"Empty", "", false, Kind::Corrupt},
        {"OnlyBlankLines", "\n\r\n  \n", true, Kind::Corrupt},
        {"NotUtf8", "\xff\xfe-----BEGIN OPENSSH PRIVATE KEY-----\n", false, Kind::Corrupt},
        {"NulInside", std::string("PuTTY-User-Key-File-3: ssh-ed25519\n\0", 36), false,
         Kind::Corrupt},
        {"PublicKeyOnly", file("rsa_openssh.pub"), false, Kind::Corrupt},
        {"CertificateOnly",
         "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUUZ==\n-----END CERTIFICATE-----\n",
         false, Kind::Corrupt},
        {"ArmorWithoutBody",
         "-----BEGIN OPENSSH PRIVATE KEY-----\n-----END OPENSSH PRIVATE KEY-----\n", false,
         Kind::Corrupt},
        {"BadBase64InPem", replaced(file("rsa_pem"), "\n", "\n!!!!"), false, Kind::Corrupt},
        {"OtherOpensshCipherWithoutPassphrase", file("ed25519_openssh_aes128cbc"), false,
         Kind::PassphraseRequired},
    };
}

class KeyTextErrors : public ::testing::TestWithParam<TextCase> {};

TEST_P(KeyTextErrors, FailWithTheirKind) {
    const TextCase& text_case = GetParam();
    const SecretString passphrase(fixture_passphrase);
    const auto key =
        decode_private_key(text_case.text, text_case.with_passphrase ? &passphrase : nullptr);
    EXPECT_TRUE(failed_with(key, text_case.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyTextErrors, ::testing::ValuesIn(text_cases()),
                         [](const ::testing::TestParamInfo<TextCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

class KeyFileErrors : public ::testing::Test {
  protected:
    testing::TempFolder folder{"talvik-keys-"};
};

TEST_F(KeyFileErrors, AMissingFileAndAFolderAreNotFound) {
    const SecretString passphrase(fixture_passphrase);
    EXPECT_TRUE(
        failed_with(read_private_key_file(folder / "absent"), PrivateKeyErrorKind::NotFound));
    EXPECT_TRUE(failed_with(read_private_key_file(folder.path(), passphrase),
                            PrivateKeyErrorKind::NotFound));
    write_text(folder / "file", "x");
    EXPECT_TRUE(
        failed_with(read_private_key_file(folder / "file" / "key"), PrivateKeyErrorKind::NotFound));
}

// Opening a FIFO for reading would wait for a writer; the reader must not.
TEST_F(KeyFileErrors, AFifoIsNotFoundAndDoesNotBlock) {
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(failed_with(read_private_key_file(folder / "fifo"), PrivateKeyErrorKind::NotFound));
}

TEST_F(KeyFileErrors, AFileThatCannotBeOpenedIsUnreadable) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their permissions";
    }
    fs::copy_file(fixture("ed25519_openssh"), folder / "key");
    fs::permissions(folder / "key", fs::perms::none);
    const auto key = read_private_key_file(folder / "key");
    ASSERT_TRUE(failed_with(key, PrivateKeyErrorKind::Unreadable));
    EXPECT_EQ(key.error().io, std::make_error_code(std::errc::permission_denied));
}

TEST_F(KeyFileErrors, AFileLargerThanAnyKeyIsRefused) {
    std::string big = read_text(fixture("ed25519_openssh"));
    big.resize(max_private_key_file_size + 1, '\n');
    write_text(folder / "big", big);
    EXPECT_TRUE(failed_with(read_private_key_file(folder / "big"), PrivateKeyErrorKind::Corrupt));
    // The same key with trailing blank lines up to the limit still reads.
    big.resize(max_private_key_file_size);
    write_text(folder / "big", big);
    EXPECT_TRUE(read_private_key_file(folder / "big"));
}

TEST_F(KeyFileErrors, ALinkIsFollowed) {
    fs::create_symlink(fixture("ed25519_v3.ppk"), folder / "link");
    const auto key = read_private_key_file(folder / "link");
    ASSERT_TRUE(key) << kind_name(key);
    EXPECT_EQ(key->public_key_base64(), expected_public("ed25519_v3.ppk").base64);
}

TEST_F(KeyFileErrors, TheStatusQueryFollowsLinksAndTellsMissingFromUnreadable) {
    fs::create_symlink(fixture("rsa_pem"), folder / "link");
    fs::create_symlink(folder / "absent", folder / "dangling");
    fs::create_symlink(folder / "loop", folder / "loop");
    write_text(folder / "file", "x");

    EXPECT_TRUE(query_private_key_file(fixture("rsa_pem")));
    EXPECT_TRUE(query_private_key_file(folder / "link"));
    const auto kind_of = [](const fs::path& path) {
        const auto status = query_private_key_file(path);
        return status ? std::nullopt : std::optional(status.error().kind);
    };
    EXPECT_EQ(kind_of(folder / "absent"), PrivateKeyErrorKind::NotFound);
    EXPECT_EQ(kind_of(folder / "dangling"), PrivateKeyErrorKind::NotFound);
    EXPECT_EQ(kind_of(folder.path()), PrivateKeyErrorKind::NotFound);
    EXPECT_EQ(kind_of(folder / "file" / "key"), PrivateKeyErrorKind::NotFound);
    const auto loop = query_private_key_file(folder / "loop");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().kind, PrivateKeyErrorKind::StatusFailed);
    EXPECT_EQ(loop.error().io, std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

TEST(PrivateKeySessionError, MapsNotFoundIoAndEverythingElse) {
    using Kind = PrivateKeyErrorKind;
    EXPECT_EQ(private_key_session_error({Kind::NotFound}).kind(),
              SessionErrorKind::PrivateKeyNotFound);
    const auto io = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    const SessionError status = private_key_session_error({Kind::StatusFailed, io});
    EXPECT_EQ(status.kind(), SessionErrorKind::Io);
    EXPECT_EQ(status.io_error(), io);
    for (const Kind kind : {Kind::Unreadable, Kind::PassphraseRequired, Kind::WrongPassphrase,
                            Kind::Corrupt, Kind::Unsupported}) {
        EXPECT_EQ(private_key_session_error({kind}).kind(),
                  SessionErrorKind::PrivateKeyPassphraseFailed)
            << private_key_error_text(kind);
    }
    EXPECT_TRUE(is_encrypted_key_error({Kind::PassphraseRequired}));
    EXPECT_FALSE(is_encrypted_key_error({Kind::WrongPassphrase}));
}

}  // namespace
}  // namespace talvik::session

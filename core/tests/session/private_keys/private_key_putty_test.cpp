// PuTTY key files in detail: the bounds on Argon2's cost, the strict layout of the text, and
// the key blobs behind the MAC.

#include "session/private_keys/private_key_putty.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "private_key_test_support.hpp"
#include "session/private_keys/private_key.hpp"
#include "session/private_keys/private_key_bytes.hpp"
#include "session/private_keys/private_key_import.hpp"

namespace talvik::session {
namespace {

using namespace key_test;
using namespace key_format;
using Kind = PrivateKeyErrorKind;

// The text with the line starting with `key` replaced by `line`.
std::string with_line(std::string text, std::string_view key, std::string_view line) {
    const auto start = text.find(std::string("\n") + std::string(key));
    EXPECT_NE(start, std::string::npos) << key;
    if (start == std::string::npos) {
        return text;
    }
    const auto end = text.find('\n', start + 1);
    text.replace(start + 1, end - start - 1, line);
    return text;
}

Result<PrivateKey, PrivateKeyError> decode_with_passphrase(const std::string& text) {
    const SecretString passphrase(fixture_passphrase);
    return decode_private_key(text, &passphrase);
}

TEST(PuttyArgon2, ParametersBeyondTheLimitsAreRefusedBeforeAnyWork) {
    const std::string file = read_text(fixture("ed25519_v3_enc.ppk"));
    const std::string over_memory = std::to_string(max_argon2_memory_kib + 1);
    const std::string over_lanes = std::to_string(max_argon2_parallelism + 1);
    // 8 MiB with enough passes to pass the cost limit.
    const std::string over_cost = std::to_string(max_argon2_cost / 8192 + 1);
    for (const auto& [key, line] : std::vector<std::pair<std::string, std::string>>{
             {"Argon2-Memory", "Argon2-Memory: " + over_memory},
             {"Argon2-Memory", "Argon2-Memory: 4294967295"},
             {"Argon2-Passes", "Argon2-Passes: " + over_cost},
             {"Argon2-Passes", "Argon2-Passes: 4294967295"},
             {"Argon2-Parallelism", "Argon2-Parallelism: " + over_lanes},
         }) {
        EXPECT_TRUE(
            failed_with(decode_with_passphrase(with_line(file, key, line)), Kind::Unsupported))
            << line;
    }
}

TEST(PuttyArgon2, NonsenseParametersAreCorrupt) {
    const std::string file = read_text(fixture("ed25519_v3_enc.ppk"));
    for (const auto& [key, line] : std::vector<std::pair<std::string, std::string>>{
             {"Argon2-Passes", "Argon2-Passes: 0"},
             {"Argon2-Parallelism", "Argon2-Parallelism: 0"},
             {"Argon2-Memory", "Argon2-Memory: 4294967296"},
             {"Argon2-Memory", "Argon2-Memory: -8192"},
             {"Argon2-Memory", "Argon2-Memory: 08192"},
             {"Argon2-Memory", "Argon2-Memory: 8192 "},
             // Less memory than Argon2 needs for one lane.
             {"Argon2-Memory", "Argon2-Memory: 1"},
             {"Argon2-Salt", "Argon2-Salt: "},
             {"Argon2-Salt", "Argon2-Salt: 0"},
             {"Argon2-Salt", "Argon2-Salt: zz"},
             // Shorter than Argon2 takes.
             {"Argon2-Salt", "Argon2-Salt: 00112233"},
         }) {
        EXPECT_TRUE(failed_with(decode_with_passphrase(with_line(file, key, line)), Kind::Corrupt))
            << line;
    }
}

// The parameters are those of the file: others derive other keys, and the MAC tells.
TEST(PuttyArgon2, OtherParametersGiveOtherKeys) {
    const std::string file = read_text(fixture("ed25519_v3_argon2i.ppk"));
    ASSERT_TRUE(decode_with_passphrase(file));
    EXPECT_TRUE(
        failed_with(decode_with_passphrase(with_line(file, "Argon2-Passes", "Argon2-Passes: 3")),
                    Kind::WrongPassphrase));
    EXPECT_TRUE(failed_with(
        decode_with_passphrase(with_line(file, "Key-Derivation", "Key-Derivation: Argon2id")),
        Kind::WrongPassphrase));
}

TEST(PuttyLayout, IsStrict) {
    const std::string plain = read_text(fixture("rsa_v3.ppk"));
    const std::string encrypted = read_text(fixture("rsa_v2_enc.ppk"));
    ASSERT_TRUE(decode_private_key(plain, nullptr));
    // Blank lines at the end are no damage.
    EXPECT_TRUE(decode_private_key(plain + "\n\n", nullptr));

    const std::vector<std::pair<const char*, std::string>> damaged{
        {"text after the MAC", plain + "Extra: 1\n"},
        {"no MAC", plain.substr(0, plain.find("Private-MAC"))},
        {"short MAC", with_line(plain, "Private-MAC", "Private-MAC: 00")},
        {"MAC of version 2's size",
         with_line(plain, "Private-MAC", "Private-MAC: 0011223344556677889900112233445566778899")},
        {"more public lines than there are",
         with_line(plain, "Public-Lines", "Public-Lines: 99999")},
        {"one public line too few", with_line(plain, "Public-Lines", "Public-Lines: 5")},
        {"a count with a sign", with_line(plain, "Public-Lines", "Public-Lines: +6")},
        {"a key without its colon's space", with_line(plain, "Comment", "Comment:rsa_openssh")},
        {"headers out of order",
         std::string(plain).replace(plain.find("Encryption"), 37,
                                    "Comment: rsa_openssh\nEncryption: none")},
        {"private blob not whole cipher blocks",
         with_line(with_line(encrypted, "Private-Lines", "Private-Lines: 1"), "Private-Lines: 1",
                   "Private-Lines: 1\nAAAA")},
        {"version 3 cipher without key derivation",
         with_line(read_text(fixture("ed25519_v3.ppk")), "Encryption", "Encryption: aes256-cbc")},
        {"first line without algorithm", "PuTTY-User-Key-File-3\n"},
    };
    for (const auto& [what, text] : damaged) {
        EXPECT_TRUE(failed_with(decode_with_passphrase(text), Kind::Corrupt)) << what;
    }
    EXPECT_TRUE(failed_with(
        decode_private_key("PuTTY-User-Key-File-3: ssh-ed448\nEncryption: none\n", nullptr),
        Kind::Unsupported));
}

TEST(PuttyLayout, AnEmptyCommentIsWrittenWithOrWithoutItsSpace) {
    const std::string file = read_text(fixture("ed25519_v3_no_comment.ppk"));
    ASSERT_NE(file.find("\nComment: \n"), std::string::npos);
    const auto expected = expected_public("ed25519_v3_no_comment.ppk").base64;
    for (const std::string& text : {file, with_line(file, "Comment", "Comment:")}) {
        const auto key = decode_private_key(text, nullptr);
        ASSERT_TRUE(key) << kind_name(key);
        EXPECT_EQ(key->public_key_base64(), expected);
    }
}

// The blobs as a plain version 3 file holds them.
struct Blobs {
    std::vector<std::uint8_t> public_blob;
    SecretBytes private_blob;
};

Blobs blobs_of(const char* name) {
    auto file = parse_putty_key_file(read_text(fixture(name)));
    EXPECT_TRUE(file) << name;
    return {file->public_blob, file->private_blob};
}

SecretBytes concat(std::initializer_list<Bytes> parts) {
    SecretBytes out;
    for (const Bytes part : parts) {
        put_raw(out, part);
    }
    return out;
}

SecretBytes string_of(Bytes bytes) {
    SecretBytes out;
    put_string(out, bytes);
    return out;
}

SecretBytes string_of(std::string_view text) {
    return string_of(as_bytes(text));
}

struct BlobCase {
    const char* what;
    std::string algorithm;
    SecretBytes public_blob;
    SecretBytes private_blob;
    bool padded;
    std::optional<Kind> expected;  // nullopt: a key libssh reads
};

std::vector<BlobCase> blob_cases() {
    const Blobs ed = blobs_of("ed25519_v3.ppk");
    const Blobs ec = blobs_of("ecdsa256_v3.ppk");
    const Blobs rsa = blobs_of("rsa_v3.ppk");
    const auto bytes = [](const auto& container) {
        return SecretBytes(container.begin(), container.end());
    };
    const SecretBytes ed_public = bytes(ed.public_blob);
    const SecretBytes ed_seed(ed.private_blob.begin() + 4, ed.private_blob.end());
    const SecretBytes ec_public = bytes(ec.public_blob);
    // The point is the blob's last 65 bytes.
    const SecretBytes ec_point(ec.public_blob.end() - 65, ec.public_blob.end());
    const SecretBytes rsa_public = bytes(rsa.public_blob);
    const std::vector<std::uint8_t> one_byte{1};
    const std::vector<std::uint8_t> zero_byte{0};
    const std::vector<std::uint8_t> negative{0x80};
    const std::vector<std::uint8_t> padded_one{0x00, 0x01};
    const std::vector<std::uint8_t> fifteen(15, 1);
    const std::vector<std::uint8_t> sixteen(16, 1);
    SecretBytes bad_point = ec_point;
    bad_point[0] = 0x02;
    // d, p and q, as the file holds them, and nothing after.
    WireReader rsa_reader(rsa.private_blob);
    SecretBytes rsa_without_iqmp;
    for (int i = 0; i < 3; ++i) {
        put_string(rsa_without_iqmp, *rsa_reader.string());
    }

    return {
        {"ed25519", "ssh-ed25519", ed_public, bytes(ed.private_blob), false, std::nullopt},
        {"ed25519 with padding", "ssh-ed25519", ed_public, concat({ed.private_blob, fifteen}), true,
         std::nullopt},
        {"ed25519 with a whole block of padding", "ssh-ed25519", ed_public,
         concat({ed.private_blob, sixteen}), true, Kind::Corrupt},
        {"ed25519 with bytes after it, unencrypted", "ssh-ed25519", ed_public,
         concat({ed.private_blob, one_byte}), false, Kind::Corrupt},
        {"ed25519 seed one byte short", "ssh-ed25519", ed_public,
         string_of(Bytes(ed_seed).first(31)), false, Kind::Corrupt},
        {"ed25519 public key one byte short", "ssh-ed25519",
         concat({string_of("ssh-ed25519"), string_of(Bytes(ed_public).subspan(19).first(31))}),
         bytes(ed.private_blob), false, Kind::Corrupt},
        {"ed25519 blob of another algorithm", "ssh-ed25519", rsa_public, bytes(ed.private_blob),
         false, Kind::Corrupt},
        {"ed25519 public blob with bytes after it", "ssh-ed25519", concat({ed_public, one_byte}),
         bytes(ed.private_blob), false, Kind::Corrupt},
        {"ecdsa", "ecdsa-sha2-nistp256", ec_public, bytes(ec.private_blob), false, std::nullopt},
        {"ecdsa on the wrong curve", "ecdsa-sha2-nistp256",
         concat({string_of("ecdsa-sha2-nistp256"), string_of("nistp384"), string_of(ec_point)}),
         bytes(ec.private_blob), false, Kind::Corrupt},
        {"ecdsa point compressed", "ecdsa-sha2-nistp256",
         concat({string_of("ecdsa-sha2-nistp256"), string_of("nistp256"), string_of(bad_point)}),
         bytes(ec.private_blob), false, Kind::Corrupt},
        {"ecdsa blob for another size", "ecdsa-sha2-nistp384", ec_public, bytes(ec.private_blob),
         false, Kind::Corrupt},
        {"ecdsa scalar zero", "ecdsa-sha2-nistp256", ec_public, string_of(zero_byte), false,
         Kind::Corrupt},
        {"ecdsa scalar empty", "ecdsa-sha2-nistp256", ec_public, string_of(Bytes{}), false,
         Kind::Corrupt},
        {"ecdsa scalar negative", "ecdsa-sha2-nistp256", ec_public, string_of(negative), false,
         Kind::Corrupt},
        {"ecdsa scalar with a needless zero", "ecdsa-sha2-nistp256", ec_public,
         string_of(padded_one), false, Kind::Corrupt},
        {"rsa", "ssh-rsa", rsa_public, bytes(rsa.private_blob), false, std::nullopt},
        {"rsa without iqmp", "ssh-rsa", rsa_public, rsa_without_iqmp, false, Kind::Corrupt},
        {"rsa cut short", "ssh-rsa", rsa_public,
         SecretBytes(rsa.private_blob.begin(), rsa.private_blob.begin() + 100), false,
         Kind::Corrupt},
        {"dsa", "ssh-dss", rsa_public, bytes(rsa.private_blob), false, Kind::Unsupported},
    };
}

TEST(PuttyBlobs, AreReadStrictly) {
    for (const BlobCase& blob_case : blob_cases()) {
        const auto text =
            putty_blobs_to_openssh(blob_case.algorithm, blob_case.public_blob,
                                   blob_case.private_blob, blob_case.padded, "comment");
        if (blob_case.expected) {
            EXPECT_FALSE(text) << blob_case.what;
            if (!text) {
                EXPECT_EQ(text.error().kind, *blob_case.expected) << blob_case.what;
            }
            continue;
        }
        ASSERT_TRUE(text) << blob_case.what;
        const auto key = import_key_text(*text, nullptr, Kind::Corrupt);
        ASSERT_TRUE(key) << blob_case.what;
        EXPECT_EQ(key->algorithm_name(), blob_case.algorithm);
    }
}

}  // namespace
}  // namespace talvik::session

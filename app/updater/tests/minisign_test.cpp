/*
 * Checks parsing and verification of minisign keys and signatures, using key pairs and signatures
 * made for the test. Most cases sign a small file, alter one part of the signature text or of the
 * content, and expect a failure of kind signature. To alter a part, the text is split into lines,
 * one line is decoded, changed and encoded again, and the lines are joined. The four lines are the
 * untrusted comment, the signature blob, the trusted comment and the global signature.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "updater_test_support.hpp"

namespace talvik::updater {
namespace {

using testing::base64;

// A final newline adds no empty line: "a\nb\n" gives "a" and "b", and so does "a\nb". Empty text
// gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a further newline end is npos, and the huge length makes substr take the rest of
        // the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Ends every line with a newline, the last one too, so splitting and joining gives back text that
// already ended in one.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class Minisign : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = folder_ / "talvik";
        testing::write_file(file_, content_);
    }

    // Parses the setting anew on each call. It uses EXPECT because a fatal ASSERT cannot be used
    // in a function that returns a value.
    MinisignPublicKey key() const {
        auto key = parse_public_key(keys_.public_key_setting());
        EXPECT_TRUE(key.has_value()) << key.error().message;
        return *key;
    }

    // Runs both steps and passes on a parse error as the result, so a refusal seen by a test may
    // come from either the parser or the verifier.
    Result<void, UpdateError> verify(const std::string& signature_text,
                                     std::string_view content) const {
        auto signature = parse_signature(signature_text);
        if (!signature) return fail(signature.error());
        return verify_signature(key(), *signature, content);
    }

    // The signature file with its second line's bytes changed by `edit`.
    std::string with_signature_blob(const std::string& text, auto edit) const {
        std::vector<std::string> lines = split_lines(text);
        std::string blob = *decode_base64(lines.at(1));
        edit(blob);
        lines[1] = base64(blob);
        return join_lines(lines);
    }

    // Declared before keys_, which is built from its path; members are initialised in declaration
    // order.
    talvik::testing::TempFolder folder_{"talvik-minisign-"};
    testing::MinisignKeys keys_{folder_.path()};
    // The explicit length carries the string past the embedded zero byte, where a plain literal
    // would stop. The literal is split after \x7f because the E that follows would be read as
    // another hex digit.
    std::string content_ = std::string(
        "\x7f"
        "ELF new version\0with a zero byte",
        32);
    std::filesystem::path file_;
};

// Asks for the word "signature" in the message as well as the kind, since bucket() sorts failures
// by their text alone.
void expect_signature_failure(const Result<void, UpdateError>& result, std::string_view why) {
    ASSERT_FALSE(result.has_value()) << why;
    EXPECT_EQ(result.error().kind, UpdateErrorKind::signature) << why;
    EXPECT_NE(result.error().message.find("signature"), std::string::npos) << why;
}

// minisign leaves out the key id's leading zeros in the comment, so a key's setting is 152
// characters for most keys and shorter for a few; both forms are the same key.
TEST_F(Minisign, TheKeyIdInTheCommentMayBeShortWithoutChangingTheKey) {
    const std::string setting = keys_.public_key_setting();
    EXPECT_LE(setting.size(), 152u);
    EXPECT_EQ(setting.size() % 4, 0u);

    std::vector<std::string> lines = split_lines(*decode_base64(setting));
    lines.at(0) = "untrusted comment: minisign public key 2DA9467";
    const std::string short_setting = base64(join_lines(lines));
    ASSERT_LT(short_setting.size(), 152u);

    auto short_key = parse_public_key(short_setting);
    ASSERT_TRUE(short_key.has_value()) << short_key.error().message;
    // The id is read from the key blob, so the shortened comment has no influence on it.
    EXPECT_EQ(short_key->key_id, key().key_id);
    EXPECT_EQ(short_key->key, key().key);
}

TEST_F(Minisign, AcceptsAPrehashedSignature) {
    const std::string signature = keys_.sign(file_, "timestamp:1 file:talvik");
    // Pins the algorithm first, so that this test and the legacy one below really cover different
    // verification paths.
    ASSERT_EQ(parse_signature(signature)->algorithm, SignatureAlgorithm::prehashed);
    EXPECT_TRUE(verify(signature, content_).has_value());
}

TEST_F(Minisign, AcceptsALegacySignature) {
    const std::string signature = keys_.sign(file_, "legacy", /*legacy=*/true);
    ASSERT_EQ(parse_signature(signature)->algorithm, SignatureAlgorithm::legacy);
    EXPECT_TRUE(verify(signature, content_).has_value());
}

TEST_F(Minisign, AcceptsAnEmptyFileAndAnEmptyTrustedComment) {
    testing::write_file(file_, "");
    EXPECT_TRUE(verify(keys_.sign(file_, ""), "").has_value());
}

TEST_F(Minisign, RefusesATamperedFileInEitherAlgorithm) {
    std::string tampered = content_;
    // Flips a single bit and keeps the length; the appended and dropped bytes below cover changes
    // of size.
    tampered[5] ^= 0x01;
    for (bool legacy : {false, true}) {
        const std::string signature = keys_.sign(file_, "comment", legacy);
        expect_signature_failure(verify(signature, tampered), legacy ? "legacy" : "prehashed");
        expect_signature_failure(verify(signature, content_ + "x"), "appended byte");
        expect_signature_failure(verify(signature, content_.substr(1)), "dropped byte");
    }
}

TEST_F(Minisign, RefusesASignatureFromAnotherKey) {
    talvik::testing::TempFolder other_folder{"talvik-minisign-other-"};
    testing::MinisignKeys other(other_folder.path());
    const auto result = verify(other.sign(file_, "comment"), content_);
    expect_signature_failure(result, "other key");
    // The message has to name the id of the key that was expected, not just report a mismatch.
    EXPECT_NE(result.error().message.find(key_id_text(key().key_id)), std::string::npos)
        << result.error().message;
}

TEST_F(Minisign, RefusesAnotherKeysSignatureThatClaimsTheTrustedKeyId) {
    talvik::testing::TempFolder other_folder{"talvik-minisign-other-"};
    testing::MinisignKeys other(other_folder.path());
    const KeyId trusted = key().key_id;
    const std::string forged = with_signature_blob(
        other.sign(file_, "comment"),
        [&](std::string& blob) { std::copy(trusted.begin(), trusted.end(), blob.begin() + 2); });
    expect_signature_failure(verify(forged, content_), "forged key id");
}

TEST_F(Minisign, RefusesAChangedTrustedComment) {
    std::vector<std::string> lines = split_lines(keys_.sign(file_, "timestamp:1 file:talvik"));
    // The file's own signature remains valid here; only the global signature, which covers the
    // trusted comment, reveals the change.
    lines.at(2) = "trusted comment: timestamp:2 file:talvik";
    expect_signature_failure(verify(join_lines(lines), content_), "changed trusted comment");
}

TEST_F(Minisign, RefusesAChangedGlobalSignature) {
    std::vector<std::string> lines = split_lines(keys_.sign(file_, "comment"));
    std::string global = *decode_base64(lines.at(3));
    // Changes one bit after decoding, so the line is still valid base64 of the right length.
    global[0] ^= 0x01;
    lines[3] = base64(global);
    expect_signature_failure(verify(join_lines(lines), content_), "changed global signature");
}

TEST_F(Minisign, RefusesAPrehashedSignatureRelabelledAsLegacy) {
    const std::string relabelled =
        with_signature_blob(keys_.sign(file_, "comment"), [](std::string& blob) { blob[1] = 'd'; });
    expect_signature_failure(verify(relabelled, content_), "ED relabelled Ed");
}

TEST_F(Minisign, RefusesMalformedSignatureFiles) {
    const std::string good = keys_.sign(file_, "comment");
    const std::vector<std::string> lines = split_lines(good);
    auto replace = [&](std::size_t index, std::string line) {
        std::vector<std::string> changed = lines;
        changed.at(index) = std::move(line);
        return join_lines(changed);
    };
    const std::string cases[] = {
        "",
        lines[0] + "\n" + lines[1] + "\n",
        good + "extra line\n",
        replace(0, "comment: x"),
        replace(2, "comment: x"),
        replace(1, "not base64!"),
        replace(1, lines[1].substr(0, lines[1].size() - 4)),
        replace(1, base64("Ex" + decode_base64(lines[1])->substr(2))),
        replace(3, "AAAA"),
        replace(3, lines[3] + "x"),
    };
    for (const std::string& text : cases) {
        const auto signature = parse_signature(text);
        ASSERT_FALSE(signature.has_value()) << text;
        EXPECT_EQ(signature.error().kind, UpdateErrorKind::signature) << text;
    }
}

TEST_F(Minisign, RefusesMalformedPublicKeys) {
    const std::string text = *decode_base64(keys_.public_key_setting());
    const std::vector<std::string> lines = split_lines(text);
    const std::string blob = *decode_base64(lines.at(1));
    // Dropping four characters from the setting removes the first three bytes of the comment
    // prefix. "ED" is an algorithm for signatures, not for keys, and 41 bytes is one short of a
    // full key blob.
    const std::string cases[] = {
        "",
        "not base64",
        keys_.public_key_setting().substr(4),
        base64(lines[1] + "\n"),
        base64("comment\n" + lines[1] + "\n"),
        base64(lines[0] + "\n" + base64("ED" + blob.substr(2)) + "\n"),
        base64(lines[0] + "\n" + base64(blob.substr(0, 41)) + "\n"),
        base64(text + "third line\n"),
    };
    for (const std::string& setting : cases) {
        const auto key = parse_public_key(setting);
        ASSERT_FALSE(key.has_value()) << setting;
        EXPECT_EQ(key.error().kind, UpdateErrorKind::signature) << setting;
    }
}

TEST(KeyIdText, PrintsTheLastByteFirstLikeMinisign) {
    const KeyId id{0xC7, 0xD1, 0xDD, 0xB6, 0xA1, 0xBE, 0x32, 0xA9};
    EXPECT_EQ(key_id_text(id), "A932BEA1B6DDD1C7");
}

TEST(DecodeBase64, IsStrict) {
    EXPECT_EQ(decode_base64("aGk="), "hi");
    EXPECT_EQ(decode_base64(""), "");
    // In turn: missing padding, a newline, a leading space, too much padding, padding in the
    // middle, unused bits that are not zero ("l" is 37, binary 100101, and its last two bits must
    // be 0), and the URL-safe alphabet.
    for (const char* text : {"aGk", "aGk=\n", " aGk=", "aGk==", "aG=k", "aGl=", "a-k="}) {
        EXPECT_FALSE(decode_base64(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace talvik::updater

/*
 * Checks the fingerprint of a key, computed from its base64 text, against known values and for its
 * fixed shape, and checks that raw key bytes turn back into the text form used in the file.
 */
#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "known_hosts/known_hosts.hpp"
#include "sample_keys.hpp"

namespace talvik::known_hosts {
namespace {

TEST(KeyFingerprint, MatchesSshKeygen) {
    const auto fingerprint = key_fingerprint(samples::ed25519(samples::ed25519_a));
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(*fingerprint, samples::ed25519_a_fingerprint);
    // "SHA256:" is 7 characters; a 32-byte digest takes 44 in base64, and dropping the one "="
    // leaves 43.
    EXPECT_EQ(fingerprint->size(), 50u);

    // An entry read from a file must give the same result as the server's key.
    KnownHostEntry entry;
    entry.algorithm = "ssh-ed25519";
    entry.key = std::string(samples::ed25519_a);
    EXPECT_EQ(key_fingerprint(entry), fingerprint);
}

TEST(KeyFingerprint, IsFiftyCharactersForAnyBlob) {
    // The blobs differ in length, the first being empty, but the digest does not.
    for (const std::string_view key : {std::string_view(""), std::string_view("AA=="),
                                       std::string_view("AAAA"), samples::ecdsa_a}) {
        const auto fingerprint = key_fingerprint(ServerKey{"x", std::string(key)});
        ASSERT_TRUE(fingerprint) << key;
        EXPECT_EQ(fingerprint->size(), 50u) << key;
        EXPECT_TRUE(fingerprint->starts_with("SHA256:"));
        EXPECT_EQ(fingerprint->find('='), std::string::npos);
    }
    // SHA-256 of nothing.
    EXPECT_EQ(key_fingerprint(ServerKey{"x", ""}),
              "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(KeyFingerprint, NothingForAKeyThatIsNotBase64) {
    // Text that does not decode gives no value rather than a hash of the text.
    EXPECT_FALSE(key_fingerprint(ServerKey{"ssh-ed25519", "not base64"}));
}

TEST(MakeServerKey, WritesTheBlobAsTheFileDoes) {
    const auto blob = base64_decode(samples::ecdsa_a);
    ASSERT_TRUE(blob);
    // Decoding and encoding again must restore the exact text, since keys are compared in that
    // form.
    EXPECT_EQ(make_server_key("ecdsa-sha2-nistp256", *blob), samples::ecdsa(samples::ecdsa_a));
}

}  // namespace
}  // namespace talvik::known_hosts

/*
 * Checks what is taken from a server's certificate and how the TLS layer judges it: fingerprint,
 * raw public key, server name, leaf verifier and the configuration around them. The parameterised
 * tests run for an RSA and an EC certificate made on the spot, with values from OpenSSL's own
 * tools as the yardstick. The verifier and its caller share a slot: the verifier stores each leaf
 * it is shown, accepted or refused, and the caller reads it afterwards.
 */
#include "rdp/session/certificates/rdp_tls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "certificate_fixture.hpp"
#include "rdp/session/certificates/rdp_fingerprint.hpp"

namespace talvik::rdp {
namespace {

using testing::make_certificate;
using testing::TestCertificate;

class CertificateTest : public ::testing::TestWithParam<std::string> {
  protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can slice
    // the certificate without checking that it was made.
    void SetUp() override {
        certificate_ = make_certificate(folder_.path(), GetParam());
        ASSERT_TRUE(certificate_.error.empty()) << certificate_.error;
    }
    talvik::testing::TempFolder folder_{"talvik-rdp-cert-"};
    TestCertificate certificate_;
};

TEST_P(CertificateTest, FingerprintEqualsTheDigestOfOpenSslsDer) {
    const auto fingerprint = cert_fingerprint_sha256(certificate_.der);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(*fingerprint, certificate_.expected_fingerprint);
    // Seven characters of prefix plus 43 of base64: 32 digest bytes encode to 44 characters, the
    // last of which is padding and is dropped.
    EXPECT_EQ(fingerprint->size(), 50u);
    EXPECT_EQ(fingerprint->find('='), std::string::npos);
}

TEST_P(CertificateTest, PublicKeyIsTheBitStringOfTheSubjectPublicKeyInfo) {
    const auto key = rdp_server_public_key(certificate_.der);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, certificate_.expected_key);
}

// A parser that stops after the first certificate would take the inputs with a trailing byte or a
// second copy, so the whole input has to be used up.
TEST_P(CertificateTest, PublicKeyNeedsExactlyOneCertificate) {
    std::vector<std::uint8_t> extra = certificate_.der;
    extra.push_back(0x00);
    std::vector<std::uint8_t> twice = certificate_.der;
    twice.insert(twice.end(), certificate_.der.begin(), certificate_.der.end());
    std::vector<std::uint8_t> truncated = certificate_.der;
    truncated.pop_back();
    // Four bytes hold just the outer sequence's tag and its long-form length, which announces
    // content that never follows.
    const std::vector<std::uint8_t> header_only(certificate_.der.begin(),
                                                certificate_.der.begin() + 4);
    for (const auto& bytes : {extra, twice, truncated, header_only, std::vector<std::uint8_t>{}}) {
        const auto key = rdp_server_public_key(bytes);
        ASSERT_FALSE(key) << bytes.size();
        EXPECT_EQ(key.error(), RdpError::TlsHandshake);
    }
}

TEST_P(CertificateTest, PublicKeyBitStringWithUnusedBitsIsRefused) {
    // The byte before the key's contents is the bit string's count of unused bits.
    const auto key = rdp_server_public_key(certificate_.der);
    ASSERT_TRUE(key);
    std::vector<std::uint8_t> der = certificate_.der;
    // Searching for the key's bytes finds the place for RSA and EC alike, with no offsets to keep
    // in step with the certificate's layout.
    const auto at = std::search(der.begin(), der.end(), key->begin(), key->end());
    ASSERT_NE(at, der.end());
    // Makes sure that the byte about to change really is the count. Lengths and key stay as they
    // were, so the refusal can only come from the count being 1.
    ASSERT_EQ(*(at - 1), 0x00);
    *(at - 1) = 0x01;
    const auto refused = rdp_server_public_key(der);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RdpError::TlsHandshake);
}

INSTANTIATE_TEST_SUITE_P(RsaAndEc, CertificateTest, ::testing::Values("rsa", "ec"));

TEST(RdpServerPublicKey, TextThatIsNoCertificateIsRefused) {
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    const std::vector<std::uint8_t> bytes(pem.begin(), pem.end());
    EXPECT_EQ(rdp_server_public_key(bytes).error(), RdpError::TlsHandshake);
    // Well-formed DER, a sequence holding the integer 1, but without the structure of a
    // certificate: correct encoding alone is not enough.
    const std::vector<std::uint8_t> sequence = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(rdp_server_public_key(sequence).error(), RdpError::TlsHandshake);
}

// The digest does not parse its input, so no bytes at all still give a fingerprint, whereas the
// public key call refuses them.
TEST(CertFingerprint, KnownDigestOfNoBytes) {
    // SHA-256 of the empty input, e3b0c442...b855, in unpadded base64.
    EXPECT_EQ(cert_fingerprint_sha256({}), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

// The kind is compared only for valid rows, so refused rows can leave it at its default.
struct ServerNameCase {
    std::string_view host;
    bool valid;
    TlsServerName::Kind kind = TlsServerName::Kind::DnsName;
};

TEST(TlsServerName, AddressesNamesAndRefusals) {
    using Kind = TlsServerName::Kind;
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // 4 labels of 63 plus 3 dots: 255 characters; trimmed to 253 and 254.
    const std::string long_name = label63 + "." + label63 + "." + label63 + "." + label63;
    // The last label shrinks to 61 and 62 characters in these two, within the limit of 63, so only
    // the total length separates the accepted name from the refused one.
    const std::string name253 = long_name.substr(0, 253);
    const std::string name254 = long_name.substr(0, 254);
    const ServerNameCase table[] = {
        {"192.168.0.10", true, Kind::IpAddress},
        {"fe80::1", true, Kind::IpAddress},
        {"::ffff:10.0.0.1", true, Kind::IpAddress},
        {"rdp.example.com", true},
        {"WIN_SRV01", true},
        {"_sip.corp_net.local", true},
        {"example.com.", true},
        {"3com.net", true},
        {"a-b.c", true},
        {label63, true},
        {name253, true},
        {"", false},
        {".", false},
        {"[", false},
        {"[fe80::1]", false},
        {"fe80::1%eth0", false},
        {"-lead.example", false},
        {"trail-.example", false},
        {"a..b", false},
        {".a", false},
        {"a b", false},
        {"host:3389", false},
        {"b\xC3\xBCro.example", false},
        {"10.0.0.256", false},
        {"1.2.3", false},
        {"123", false},
        {label64, false},
        {name254, false},
        {std::string_view("10.0.0.1\0x", 10), false},
    };
    for (const ServerNameCase& c : table) {
        const auto name = tls_server_name(c.host);
        EXPECT_EQ(name.has_value(), c.valid) << c.host;
        if (name && c.valid) {
            EXPECT_EQ(name->kind, c.kind) << c.host;
            // The name is handed on as given, including a trailing dot.
            EXPECT_EQ(name->text, c.host);
        } else if (!name) {
            EXPECT_EQ(name.error(), RdpError::TlsHandshake);
        }
    }
}

// An empty slot means that no certificate has been presented yet. With no expected fingerprint
// each leaf is accepted, and a later one overwrites the earlier.
TEST(PinnedLeafVerifier, WithoutExpectationAcceptsAndKeepsTheLatestLeaf) {
    auto slot = new_certificate_slot();
    EXPECT_EQ(take_presented_certificate(slot), std::nullopt);
    const auto verifier = new_pinned_leaf_verifier(std::nullopt, slot);
    const std::vector<std::uint8_t> first = {1, 2, 3};
    const std::vector<std::uint8_t> second = {4, 5};
    EXPECT_TRUE(verifier->verify_server_certificate(first));
    EXPECT_TRUE(verifier->verify_server_certificate(second));
    EXPECT_EQ(take_presented_certificate(slot), second);
    // Taking does not empty the slot.
    EXPECT_EQ(take_presented_certificate(slot), second);
}

// The leaves need not be real certificates, since the verifier compares fingerprints of their
// bytes. It has to store the leaf even when it refuses, or the caller could not tell which
// certificate was presented in place of the pinned one.
TEST(PinnedLeafVerifier, WithExpectationRefusesAnyOtherLeafButStillCapturesIt) {
    auto slot = new_certificate_slot();
    const std::vector<std::uint8_t> pinned = {0x30, 0x01, 0x00};
    const std::vector<std::uint8_t> other = {0x30, 0x01, 0x01};
    const auto verifier = new_pinned_leaf_verifier(cert_fingerprint_sha256(pinned), slot);
    EXPECT_TRUE(verifier->verify_server_certificate(pinned));
    const auto refused = verifier->verify_server_certificate(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "RDP certificate pin changed");
    EXPECT_EQ(take_presented_certificate(slot), other);
}

// In a resumed session the server does not send its certificate again, so the verifier would have
// nothing to compare with the pin; resumption therefore has to stay off.
TEST(RdpTlsConfig, TlsTwelveAndThirteenNoClientCertificateNoResumption) {
    auto slot = new_certificate_slot();
    const RdpTlsConfig config = rdp_tls_config(std::nullopt, slot);
    EXPECT_EQ(config.min_version, TlsVersion::Tls12);
    EXPECT_EQ(config.max_version, TlsVersion::Tls13);
    EXPECT_FALSE(config.client_certificate);
    EXPECT_FALSE(config.session_resumption);
    ASSERT_TRUE(config.verifier);
    EXPECT_EQ(config.verifier->expected_fingerprint(), std::nullopt);
    // The verifier fills the very slot the session holds.
    const std::vector<std::uint8_t> leaf = {9};
    EXPECT_TRUE(config.verifier->verify_server_certificate(leaf));
    EXPECT_EQ(take_presented_certificate(slot), leaf);
}

}  // namespace
}  // namespace talvik::rdp

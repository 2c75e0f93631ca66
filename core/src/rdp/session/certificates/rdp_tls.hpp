#pragma once

// The TLS side of an RDP connection: the server name the handshake presents, the client
// configuration around the pinning verifier, the slot in which the verifier leaves the
// server's leaf certificate, and the public key that network-level authentication binds to.
//
// Chains and host names are never validated: RDP servers present self-signed certificates, so
// trust comes from the pin of the leaf (see rdp_known_certs.hpp), decided after the handshake.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "rdp/session/rdp_error.hpp"

namespace talvik::rdp {

struct TlsServerName {
    enum class Kind { IpAddress, DnsName };
    Kind kind = Kind::DnsName;
    std::string text;
    friend bool operator==(const TlsServerName&, const TlsServerName&) = default;
};

// An IPv4 or IPv6 address literal gives an IP-address name; otherwise the text must be a
// syntactically valid DNS name: at most 253 characters, labels of 1 to 63 letters, digits,
// hyphens and underscores (Windows host names carry them) that neither begin nor end with a
// hyphen, an optional final dot, and a last label that is not all digits. Anything else is
// TlsHandshake.
Result<TlsServerName, RdpError> tls_server_name(std::string_view host);

// The contents of the subjectPublicKey bit string of the certificate's SubjectPublicKeyInfo.
// TlsHandshake unless the bytes are exactly one well-formed DER certificate whose bit string is
// a whole number of bytes.
Result<std::vector<std::uint8_t>, RdpError> rdp_server_public_key(
    std::span<const std::uint8_t> der);

// The leaf certificate presented in the last handshake, shared between the verifier (which
// fills it) and the session (which reads it after the handshake).
class CertificateSlot {
  public:
    // Replaces what the slot held.
    void store(std::vector<std::uint8_t> der);
    // A copy; the slot keeps its content.
    std::optional<std::vector<std::uint8_t>> copy() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::vector<std::uint8_t>> der_;
};
using SharedCertificateSlot = std::shared_ptr<CertificateSlot>;

std::shared_ptr<CertificateSlot> new_certificate_slot();
std::optional<std::vector<std::uint8_t>> take_presented_certificate(
    const SharedCertificateSlot& slot);

// The server-certificate check of the TLS client. It keeps a copy of every leaf it is shown
// and, when it was given an expected fingerprint, refuses any other. Intermediate
// certificates, the server name, OCSP and the time are not its concern; handshake signatures
// are verified by the TLS library as usual.
class PinnedLeafVerifier {
  public:
    PinnedLeafVerifier(std::optional<std::string> expected_fingerprint, SharedCertificateSlot slot);

    // Nothing when accepted; otherwise the text the handshake fails with,
    // pinned_leaf_refused_text.
    Result<void, std::string> verify_server_certificate(
        std::span<const std::uint8_t> leaf_der) const;

    const std::optional<std::string>& expected_fingerprint() const { return expected_; }

  private:
    std::optional<std::string> expected_;
    SharedCertificateSlot slot_;
};

inline constexpr std::string_view pinned_leaf_refused_text = "RDP certificate pin changed";

std::shared_ptr<const PinnedLeafVerifier> new_pinned_leaf_verifier(
    std::optional<std::string> expected_fingerprint, SharedCertificateSlot slot);

enum class TlsVersion { Tls12, Tls13 };

// The TLS client configuration of an RDP connection, as data for the code that drives the
// stack's TLS: the library's default provider, TLS 1.2 and 1.3 only, the verifier alone deciding
// on the server certificate, no client certificate, no session resumption of any kind.
struct RdpTlsConfig {
    TlsVersion min_version = TlsVersion::Tls12;
    TlsVersion max_version = TlsVersion::Tls13;
    std::shared_ptr<const PinnedLeafVerifier> verifier;
    bool client_certificate = false;
    bool session_resumption = false;
};

RdpTlsConfig rdp_tls_config(std::optional<std::string> expected_fingerprint,
                            SharedCertificateSlot slot);

}  // namespace talvik::rdp

/*
 * Carries the server's leaf certificate from the TLS handshake to the session and applies the
 * optional pin on the way. rdp_tls_config wraps a verifier around a shared slot; the verifier
 * stores each leaf there before its verdict counts, so take_presented_certificate can read a
 * refused certificate as well as an accepted one.
 */
#include "rdp/session/certificates/rdp_fingerprint.hpp"
#include "rdp/session/certificates/rdp_tls.hpp"

namespace talvik::rdp {

void CertificateSlot::store(std::vector<std::uint8_t> der) {
    std::lock_guard lock(mutex_);
    der_ = std::move(der);
}

std::optional<std::vector<std::uint8_t>> CertificateSlot::copy() const {
    std::lock_guard lock(mutex_);
    return der_;
}

std::shared_ptr<CertificateSlot> new_certificate_slot() {
    return std::make_shared<CertificateSlot>();
}

std::optional<std::vector<std::uint8_t>> take_presented_certificate(
    const SharedCertificateSlot& slot) {
    // A null slot and a slot never filled both give nothing. Reading does not empty the slot, so a
    // later call sees the same bytes until the next store.
    if (!slot) return std::nullopt;
    return slot->copy();
}

PinnedLeafVerifier::PinnedLeafVerifier(std::optional<std::string> expected_fingerprint,
                                       SharedCertificateSlot slot)
    : expected_(std::move(expected_fingerprint)), slot_(std::move(slot)) {}

Result<void, std::string> PinnedLeafVerifier::verify_server_certificate(
    std::span<const std::uint8_t> leaf_der) const {
    std::vector<std::uint8_t> copy(leaf_der.begin(), leaf_der.end());
    const std::optional<std::string> presented = cert_fingerprint_sha256(copy);
    // Must follow the fingerprint, because the move gives the bytes away. A null slot skips only
    // the storing.
    if (slot_) slot_->store(std::move(copy));
    // Without a pin any leaf passes. With one, a leaf whose fingerprint could not be computed is
    // refused.
    if (!expected_ || (presented && *presented == *expected_)) return {};
    return fail(std::string(pinned_leaf_refused_text));
}

std::shared_ptr<const PinnedLeafVerifier> new_pinned_leaf_verifier(
    std::optional<std::string> expected_fingerprint, SharedCertificateSlot slot) {
    return std::make_shared<const PinnedLeafVerifier>(std::move(expected_fingerprint),
                                                      std::move(slot));
}

RdpTlsConfig rdp_tls_config(std::optional<std::string> expected_fingerprint,
                            SharedCertificateSlot slot) {
    RdpTlsConfig config;
    config.verifier = new_pinned_leaf_verifier(std::move(expected_fingerprint), std::move(slot));
    return config;
}

}  // namespace talvik::rdp

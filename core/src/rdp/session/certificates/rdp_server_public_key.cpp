/*
 * Pulls the raw public key bytes out of a single DER certificate with OpenSSL, refusing the input
 * at the first check that fails. The result is a copy, so it outlives the parsed certificate.
 */
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "rdp/session/certificates/rdp_tls.hpp"

namespace talvik::rdp {
namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

}  // namespace

Result<std::vector<std::uint8_t>, RdpError> rdp_server_public_key(
    std::span<const std::uint8_t> der) {
    // d2i_X509 takes its length as a long, so a larger size could not be passed on unchanged.
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) {
        return fail(RdpError::TlsHandshake);
    }
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate) return fail(RdpError::TlsHandshake);
    // d2i stops after the first certificate; whatever follows it means this was not one.
    if (cursor != der.data() + der.size()) return fail(RdpError::TlsHandshake);

    // The certificate still owns this bit string, so it is not freed here.
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(certificate.get());
    if (key == nullptr || key->data == nullptr || key->length <= 0) {
        return fail(RdpError::TlsHandshake);
    }
    // With the flag set, the low three bits count the unused bits of the last byte.
    if ((key->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 && (key->flags & 0x07) != 0) {
        return fail(RdpError::TlsHandshake);
    }
    return std::vector<std::uint8_t>(key->data, key->data + key->length);
}

}  // namespace talvik::rdp

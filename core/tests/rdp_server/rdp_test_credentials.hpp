#pragma once

// What an RDP server needs to prove who it is and to check who logs in: a self-signed
// certificate made by `openssl req -x509`, and an NTLM SAM file made by `winpr-hash`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace talvik::testing {

enum class RdpCertificateKind {
    rsa,  // RSA 2048
    ec,   // ECDSA P-256
};

struct RdpTestCertificate {
    std::filesystem::path certificate_file;  // PEM
    std::filesystem::path key_file;          // PEM, unencrypted
    std::string pem;
    std::vector<std::uint8_t> der;
    // "SHA256:" and the unpadded standard base64 of the DER's SHA-256, as OpenSSL's tools
    // compute it.
    std::string fingerprint;
};

// Writes "<stem>.crt" and "<stem>.key" into `folder`; `common_name` is the subject's CN.
Result<RdpTestCertificate, std::string> make_rdp_certificate(const std::filesystem::path& folder,
                                                             const std::string& stem,
                                                             RdpCertificateKind kind,
                                                             const std::string& common_name);

// Reads a PEM certificate someone else made (the shadow server's) the same way.
Result<RdpTestCertificate, std::string> read_rdp_certificate(
    const std::filesystem::path& certificate_file);

// Writes a SAM file with one account, in winpr-hash's "sam" format: the line
// "user:domain::<NT hash>:::" (domain empty for any domain).
Result<void, std::string> write_sam_file(const std::filesystem::path& file,
                                         const std::string& username, const std::string& password,
                                         const std::string& domain = "");

}  // namespace talvik::testing

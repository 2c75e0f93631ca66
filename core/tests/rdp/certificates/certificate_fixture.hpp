#pragma once

// Self-signed certificates made by `openssl req -x509` at test time, with what OpenSSL's own
// tools say about them: the fingerprint through `openssl x509 -outform DER | sha256sum`, and the
// raw public key.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_folder.hpp"

namespace talvik::rdp::testing {

struct TestCertificate {
    std::vector<std::uint8_t> der;
    std::string expected_fingerprint;        // "SHA256:" + unpadded base64
    std::vector<std::uint8_t> expected_key;  // contents of the subjectPublicKey bit string
    std::string error;                       // why the certificate could not be made
};

inline std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

inline std::string shell_quote(const std::filesystem::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

inline std::string hex_to_bytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// `type` is "rsa" (2048 bits) or "ec" (P-256).
inline TestCertificate make_certificate(const std::filesystem::path& folder,
                                        const std::string& type) {
    using talvik::testing::run_program;
    TestCertificate result;
    const std::filesystem::path key = folder / (type + "-key.pem");
    const std::filesystem::path cert = folder / (type + "-cert.pem");
    std::vector<std::string> request = {"openssl", "req",        "-x509", "-nodes",
                                        "-days",   "2",          "-subj", "/CN=rdp-test-" + type,
                                        "-keyout", key.string(), "-out",  cert.string()};
    if (type == "rsa") {
        request.insert(request.end(), {"-newkey", "rsa:2048"});
    } else {
        request.insert(request.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
    }
    if (const auto made = run_program(request); made.exit_code != 0) {
        result.error = "openssl req failed: " + made.err;
        return result;
    }
    const auto der = run_program({"openssl", "x509", "-in", cert.string(), "-outform", "DER"});
    if (der.exit_code != 0) {
        result.error = "openssl x509 failed: " + der.err;
        return result;
    }
    result.der = bytes_of(der.out);

    const auto sum = run_program(
        {"sh", "-c", "openssl x509 -in " + shell_quote(cert) + " -outform DER | sha256sum"});
    const auto encoded = run_program({"base64", "-w0"}, hex_to_bytes(sum.out.substr(0, 64)));
    std::string base64 = encoded.out;
    while (!base64.empty() && (base64.back() == '=' || base64.back() == '\n')) base64.pop_back();
    result.expected_fingerprint = "SHA256:" + base64;

    const std::string public_key = "openssl x509 -in " + shell_quote(cert) + " -noout -pubkey | ";
    if (type == "rsa") {
        // PKCS#1 RSAPublicKey, which is what the bit string holds for RSA.
        const auto rsa = run_program(
            {"sh", "-c", public_key + "openssl rsa -pubin -RSAPublicKey_out -outform DER"});
        result.expected_key = bytes_of(rsa.out);
    } else {
        // The uncompressed point: the last 65 bytes of the SubjectPublicKeyInfo.
        const auto spki =
            run_program({"sh", "-c", public_key + "openssl pkey -pubin -outform DER"});
        if (spki.out.size() >= 65) {
            result.expected_key = bytes_of(spki.out.substr(spki.out.size() - 65));
        }
    }
    if (sum.exit_code != 0 || encoded.exit_code != 0 || result.expected_key.empty()) {
        result.error = "openssl could not describe the certificate";
    }
    return result;
}

}  // namespace talvik::rdp::testing

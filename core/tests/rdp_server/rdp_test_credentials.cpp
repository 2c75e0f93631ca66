/*
 * Runs the openssl and winpr-hash programs to produce a server's certificate and account file, and
 * turns a failed run into an error result that carries the program's error text. Making a
 * certificate ends by reading the written file back, so a new certificate and one made elsewhere
 * get their DER bytes and fingerprint from the same code. No state is kept between calls: the
 * results are the files and the returned values.
 */
#include "rdp_server/rdp_test_credentials.hpp"

#include <fstream>
#include <sstream>

#include "support/run_program.hpp"

namespace talvik::testing {

namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

Result<RdpTestCertificate, std::string> make_rdp_certificate(const fs::path& folder,
                                                             const std::string& stem,
                                                             RdpCertificateKind kind,
                                                             const std::string& common_name) {
    const fs::path key = folder / (stem + ".key");
    const fs::path certificate = folder / (stem + ".crt");
    // `-nodes` leaves the key unencrypted, since no passphrase is handed on with the key file.
    std::vector<std::string> request = {"openssl", "req",        "-x509", "-nodes",
                                        "-days",   "2",          "-subj", "/CN=" + common_name,
                                        "-keyout", key.string(), "-out",  certificate.string()};
    if (kind == RdpCertificateKind::rsa) {
        request.insert(request.end(), {"-newkey", "rsa:2048"});
    } else {
        request.insert(request.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
    }
    if (const auto made = run_program(request); made.exit_code != 0) {
        return fail("openssl req failed: " + made.err);
    }
    auto result = read_rdp_certificate(certificate);
    if (result) {
        // Reading a certificate cannot tell where its key lies, so the path is added here. A
        // certificate that was only read has an empty `key_file`.
        result->key_file = key;
    }
    return result;
}

Result<RdpTestCertificate, std::string> read_rdp_certificate(const fs::path& certificate_file) {
    RdpTestCertificate result;
    result.certificate_file = certificate_file;
    // A file that cannot be opened gives empty text here; the error then comes from the openssl
    // run below.
    result.pem = read_whole(certificate_file);
    // FreeRDP's own certificate maker ends the file with a NUL byte.
    while (!result.pem.empty() && result.pem.back() == '\0') {
        result.pem.pop_back();
    }
    const auto der =
        run_program({"openssl", "x509", "-in", certificate_file.string(), "-outform", "DER"});
    if (der.exit_code != 0 || der.out.empty()) {
        return fail("openssl x509 failed: " + der.err);
    }
    result.der.assign(der.out.begin(), der.out.end());
    // The digest is 32 raw bytes, which base64 turns into 44 characters, the last of them "=". The
    // fingerprint therefore has 43 characters after its prefix.
    const auto digest = run_program({"openssl", "dgst", "-sha256", "-binary"}, der.out);
    const auto encoded = run_program({"openssl", "base64", "-A"}, digest.out);
    if (digest.exit_code != 0 || encoded.exit_code != 0) {
        return fail("openssl dgst or base64 failed: " + digest.err + encoded.err);
    }
    std::string base64 = trimmed(encoded.out);
    while (!base64.empty() && base64.back() == '=') {
        base64.pop_back();
    }
    result.fingerprint = "SHA256:" + base64;
    return result;
}

Result<void, std::string> write_sam_file(const fs::path& file, const std::string& username,
                                         const std::string& password, const std::string& domain) {
    std::vector<std::string> argv = {"winpr-hash", "-u", username, "-p", password, "-f", "sam"};
    if (!domain.empty()) {
        argv.insert(argv.end(), {"-d", domain});
    }
    const auto hashed = run_program(argv);
    if (hashed.exit_code != 0 || hashed.out.empty()) {
        return fail("winpr-hash failed: " + hashed.err);
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The program's own line ending is cut first, so that the file holds the line with exactly one
    // newline.
    out << trimmed(hashed.out) << '\n';
    // The flush brings out write errors while they can still be reported. A file that could not be
    // opened is caught here too.
    if (!out.flush()) {
        return fail("cannot write " + file.string());
    }
    return {};
}

}  // namespace talvik::testing

#pragma once

// Real peers for the updater tests, all made fresh per test: a certificate authority and a server
// certificate for 127.0.0.1 (openssl), a minisign key pair (minisign), and a loopback HTTPS
// server that also speaks plain HTTP (see data/https_server.py).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_folder.hpp"

namespace talvik::updater::testing {

// Reads a whole file; throws when it cannot.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Base64 (standard alphabet, padded) of any bytes.
std::string base64(std::string_view bytes);

struct TestCertificates {
    std::filesystem::path ca_file;      // the authority the test build trusts
    std::filesystem::path server_cert;  // for IP 127.0.0.1 only
    std::filesystem::path server_key;
};

// Creates the authority and the server certificate in `folder`; throws on failure.
TestCertificates make_test_certificates(const std::filesystem::path& folder);

class MinisignKeys {
  public:
    // Generates a password-less key pair in `folder`; throws on failure.
    explicit MinisignKeys(const std::filesystem::path& folder);

    // The updater setting: Base64 of the public-key file.
    std::string public_key_setting() const;
    // The text of the signature file minisign writes for `file`.
    std::string sign(const std::filesystem::path& file, std::string_view trusted_comment,
                     bool legacy = false) const;

  private:
    std::filesystem::path public_key_;
    std::filesystem::path secret_key_;
};

class HttpsTestServer {
  public:
    // Serves the files in `root`; throws when the server does not come up.
    HttpsTestServer(const std::filesystem::path& root, const TestCertificates& certificates);
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;
    ~HttpsTestServer();

    // "https://127.0.0.1:<port>" + path; path starts with "/".
    std::string https_url(std::string_view path) const;
    std::string http_url(std::string_view path) const;
    // Every request so far, one "<scheme> <path>" line each.
    std::string requests() const;

  private:
    void stop();

    std::filesystem::path root_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int https_port_ = 0;
    int http_port_ = 0;
};

}  // namespace talvik::updater::testing

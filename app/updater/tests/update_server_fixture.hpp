#pragma once

// One release server per test: a test certificate authority, a minisign key pair, a loopback
// HTTPS server over a folder of files, and an install target with an "old version" in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_folder.hpp"
#include "updater/updater.hpp"
#include "updater_test_support.hpp"

namespace talvik::updater::testing {

// How the interface sorts a failure text, by the first group of words it contains: "signature",
// "timeout", "network", "permission" or "other".
std::string bucket(std::string_view message);

class UpdateServerTest : public ::testing::Test {
  protected:
    UpdateServerTest();

    // Settings that trust the test authority, use the test key and install into install_path().
    UpdaterConfig config() const;

    // Puts `content` on the server as `name` and returns the manifest's "signature" for it.
    std::string publish(std::string_view name, std::string_view content, bool legacy = false,
                        std::string_view trusted_comment = "timestamp:1700000000 file:talvik");
    // Replaces a published file without signing it again.
    void replace_file(std::string_view name, std::string_view content);

    void write_manifest(std::string_view version, std::string_view url, std::string_view signature,
                        std::string_view extra_members = {});
    void write_raw_manifest(std::string_view text);

    std::string manifest_url() const { return server_.https_url("/files/latest.json"); }
    const std::filesystem::path& install_path() const { return install_path_; }
    std::string installed() const { return read_file(install_path_); }

    talvik::testing::TempFolder folder_{"talvik-updater-"};
    std::filesystem::path www_;
    TestCertificates certificates_;
    MinisignKeys keys_;
    HttpsTestServer server_;
    std::filesystem::path install_path_;
};

}  // namespace talvik::updater::testing

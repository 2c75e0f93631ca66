/*
 * Sets up an update scenario on disk: a served folder, test certificates, signing keys and an
 * installed old version. Tests publish a file, put the returned signature into a manifest, and run
 * the updater with a configuration that points at this server, key and install path. Separate
 * helpers replace a file or write a raw manifest to produce mismatched or malformed answers.
 */
#include "update_server_fixture.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "updater/minisign.hpp"

namespace talvik::updater::testing {
namespace {

namespace fs = std::filesystem;

fs::path made_folder(const fs::path& path) {
    fs::create_directories(path);
    return path;
}

}  // namespace

// Sorts a message by the words in it, ignoring case; the first matching group wins, so the order
// matters. "Connection timed out" contains both "connect" and "timed out" and gives "timeout". New
// words must be lower case.
std::string bucket(std::string_view message) {
    std::string lower(message);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto has_any = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
            return lower.find(word) != std::string::npos;
        });
    };
    if (has_any({"signature", "minisign", "verify"})) return "signature";
    if (has_any({"timeout", "timed out"})) return "timeout";
    if (has_any({"network", "connect", "dns", "fetch", "curl", "http"})) return "network";
    if (has_any({"permission", "access is denied"})) return "permission";
    return "other";
}

// Each folder is created before its path is handed on. The server takes www_ and certificates_, so
// both must be declared before it.
UpdateServerTest::UpdateServerTest()
    : www_(made_folder(folder_ / "www")),
      certificates_(make_test_certificates(made_folder(folder_ / "tls"))),
      keys_(made_folder(folder_ / "keys")),
      server_(www_, certificates_),
      install_path_(made_folder(folder_ / "install") / "talvik") {
    write_file(install_path_, "old version");
    fs::permissions(install_path_, fs::perms(0755));
}

UpdaterConfig UpdateServerTest::config() const {
    UpdaterConfig config;
    config.endpoint = manifest_url();
    // The same keys sign in publish(), so a published file verifies unless a test changes
    // something.
    config.public_key = keys_.public_key_setting();
    config.install_path = install_path_;
    config.ca_file = certificates_.ca_file;
    config.connect_timeout = std::chrono::seconds(20);
    // Short, so that the stalled-server cases end soon; every other answer here is immediate.
    config.stall_timeout = std::chrono::seconds(2);
    return config;
}

std::string UpdateServerTest::publish(std::string_view name, std::string_view content, bool legacy,
                                      std::string_view trusted_comment) {
    const fs::path file = www_ / name;
    write_file(file, content);
    const std::string signature = keys_.sign(file, trusted_comment, legacy);
    // Removes the signature file from the served folder; the signature travels only through the
    // return value, as base64 of the whole text.
    fs::remove(file.string() + ".minisig");
    return base64(signature);
}

// Does not sign again, so a signature returned earlier by publish() no longer fits once the
// content differs.
void UpdateServerTest::replace_file(std::string_view name, std::string_view content) {
    write_file(www_ / name, content);
}

void UpdateServerTest::write_manifest(std::string_view version, std::string_view url,
                                      std::string_view signature, std::string_view extra_members) {
    // Arguments are inserted without JSON escaping. extra_members is one or more complete members
    // without a trailing comma, such as "notes": "x".
    std::string text = "{\"version\": \"" + std::string(version) + "\", ";
    if (!extra_members.empty()) text += std::string(extra_members) + ", ";
    text += "\"platforms\": {\"linux-x86_64\": {\"url\": \"" + std::string(url) +
            "\", \"signature\": \"" + std::string(signature) + "\"}}}";
    write_raw_manifest(text);
}

void UpdateServerTest::write_raw_manifest(std::string_view text) {
    write_file(www_ / "latest.json", text);
}

}  // namespace talvik::updater::testing

#pragma once

// The self-updater: asks the release server whether a newer version exists, downloads it,
// verifies its minisign signature and puts it in place of the running executable.
//
// Framework-free on purpose: the desktop layer wraps these calls in its plugin commands, keeps
// an `Update` in its resource table and turns `DownloadEvent`s into channel messages. Every call
// blocks the calling thread (run it on a worker) and can be stopped through a std::stop_token.
//
// Error texts carry the words the interface sorts failures by: "signature" for anything the
// signature check refused, "timeout" for a server that went quiet, "network"/"HTTPS"/"HTTP" for
// transport trouble and "permission" for a folder that cannot be written.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "updater/update_error.hpp"

namespace talvik::updater {

struct UpdaterConfig {
    // The release manifest; must be an https:// address.
    std::string endpoint;
    // The Base64 form of the two-line minisign public-key text.
    std::string public_key;
    // The key under "platforms" in the manifest that names this build's package.
    std::string platform = "linux-x86_64";
    // The file that an install replaces. Empty: the running executable, looked up when the
    // install starts (resolve it early with running_executable_path() where that matters).
    std::filesystem::path install_path;
    // Certificate authorities to trust instead of the system's; empty: the system's.
    std::filesystem::path ca_file;
    // Until the TCP and TLS connection stands.
    std::chrono::milliseconds connect_timeout{30'000};
    // A transfer that moves no byte for this long fails with a "timeout" text.
    std::chrono::milliseconds stall_timeout{60'000};
    std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20;
    std::uint64_t max_package_bytes = std::uint64_t{256} << 20;
};

// The endpoint and public key this build was configured with, the standard limits, and the
// running executable as the install target (left empty when it cannot be found).
UpdaterConfig build_config();

// The real path of the running executable (symbolic links resolved).
Result<std::filesystem::path, UpdateError> running_executable_path();

// A newer release found by check(); immutable, safe to share between threads.
class Update {
  public:
    Update(UpdaterConfig config, std::string current_version, std::string version,
           std::optional<std::string> date, std::optional<std::string> notes,
           std::string download_url, std::string signature);

    const std::string& current_version() const { return current_version_; }
    const std::string& version() const { return version_; }
    // The manifest's "pub_date", as written there.
    const std::optional<std::string>& date() const { return date_; }
    const std::optional<std::string>& notes() const { return notes_; }
    const std::string& download_url() const { return download_url_; }
    // The manifest's "signature": Base64 of the minisign signature file.
    const std::string& signature() const { return signature_; }
    const UpdaterConfig& config() const { return config_; }

  private:
    UpdaterConfig config_;
    std::string current_version_;
    std::string version_;
    std::optional<std::string> date_;
    std::optional<std::string> notes_;
    std::string download_url_;
    std::string signature_;
};

// Fetches the manifest at config.endpoint. No value when its version is not newer than
// `current_version` (semantic versions; never a downgrade).
Result<std::optional<Update>, UpdateError> check(const UpdaterConfig& config,
                                                 std::string_view current_version,
                                                 std::stop_token stop = {});

// Progress of a download, in this order: Started once the server's answer is in (with its
// Content-Length when it sent one), one Chunk per block of the body as it arrives, Finished when
// the whole package is in (before it is verified and installed).
struct DownloadStarted {
    std::optional<std::uint64_t> content_length;
};
struct DownloadChunk {
    std::uint64_t length = 0;
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadChunk, DownloadFinished>;
// Called on the thread that runs download_and_install; must not throw.
using ProgressCallback = std::function<void(const DownloadEvent&)>;

// Downloads the package, verifies it against config.public_key and replaces the install target
// with it. Nothing is written unless the signature holds.
Result<void, UpdateError> download_and_install(const Update& update,
                                               const ProgressCallback& progress,
                                               std::stop_token stop = {});

}  // namespace talvik::updater

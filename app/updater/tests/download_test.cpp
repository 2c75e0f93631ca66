/*
 * Exercises download_and_install from an update found by check to the file on disk, using a local
 * HTTPS server and a target that starts out as "old version". Successful runs compare the
 * installed bytes and the progress events. Refused ones go mostly through expect_refused, which
 * also demands that the target is untouched and nothing is left beside it. The server's request
 * log shows whether a refusal came before or after the package was asked for.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "unwritable_folder.hpp"
#include "update_server_fixture.hpp"
#include "updater/updater.hpp"

namespace talvik::updater {
namespace {

namespace fs = std::filesystem;
using testing::bucket;

std::string random_bytes(std::size_t size) {
    // Seeded with the size, so the same size gives the same bytes in every run and a failure can
    // be repeated.
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// What a progress listener saw, flattened: "started:<length or ?>", then a total of chunk bytes
// and how many chunks, then "finished".
struct Seen {
    std::vector<std::string> order;
    std::uint64_t chunk_bytes = 0;
    std::size_t chunks = 0;
    std::optional<std::uint64_t> content_length;
};

ProgressCallback recorder(Seen& seen) {
    // Holds a reference, so the Seen must outlive the callback.
    return [&seen](const DownloadEvent& event) {
        if (const auto* started = std::get_if<DownloadStarted>(&event)) {
            seen.content_length = started->content_length;
            seen.order.push_back("started");
        } else if (const auto* chunk = std::get_if<DownloadChunk>(&event)) {
            // Consecutive chunks share one entry. The order then reads started, chunks, finished
            // however the network split the data, and a chunk arriving after "finished" would
            // still show as an extra entry.
            if (seen.order.empty() || seen.order.back() != "chunks") seen.order.push_back("chunks");
            seen.chunk_bytes += chunk->length;
            ++seen.chunks;
        } else {
            seen.order.push_back("finished");
        }
    };
}

// The inodes of this process's TCP sockets connected to `port` on the loopback address.
std::vector<std::string> tcp_sockets_to(int port) {
    std::vector<std::string> inodes;
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
        // The two queue sizes are joined by a colon and so read as one word, as are the timer's
        // two parts; that makes the inode the tenth word.
        fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // Only rows with the port on the remote side match, which leaves out the server's own ends
        // of the connections. The text has the form that the links in /proc/self/fd show, ready
        // for descriptors_of.
        if (peer == remote) inodes.push_back("socket:[" + inode + "]");
    }
    return inodes;
}

// Of this process's descriptors whose target is one of `targets`: how many, and how many of them
// a program it started would inherit.
std::pair<std::size_t, std::size_t> descriptors_of(const std::vector<std::string>& targets) {
    std::pair<std::size_t, std::size_t> found{0, 0};
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        // A descriptor can be closed between listing and reading it; its link then fails to
        // resolve and is passed over.
        if (error || std::find(targets.begin(), targets.end(), target) == targets.end()) continue;
        ++found.first;
        // The entry's file name is the descriptor's number. Without FD_CLOEXEC the descriptor
        // would stay open across an exec.
        const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ++found.second;
    }
    return found;
}

int port_of(const std::string& url) {
    // The last colon is the one before the port, not the one after the scheme. stoi stops at the
    // first non-digit, so a path behind the port does no harm.
    const auto colon = url.rfind(':');
    return std::stoi(url.substr(colon + 1));
}

// Shares the two halves of most tests: release gets an Update through a real check, and
// expect_refused runs the install and asserts that it changed nothing.
class DownloadAndInstall : public testing::UpdateServerTest {
  protected:
    // Publishes the package under `path` in a 0.3.0 manifest and checks for it.
    Update release(std::string_view url_path, const std::string& signature) {
        write_manifest("0.3.0", server_.https_url(url_path), signature);
        auto update = check(config(), "0.2.0");
        EXPECT_TRUE(update.has_value() && update->has_value())
            << (update ? "no update" : update.error().message);
        // When the check failed, which is already recorded above, an empty Update lets the test
        // carry on without dereferencing a missing value.
        return update && *update ? **update : Update(config(), "", "", {}, {}, "", "");
    }

    // Returns the error so that the caller can look at its kind as well; if the install went
    // through, the failure is recorded and a default error returned.
    UpdateError expect_refused(const Update& update, std::string_view expected_bucket,
                               const ProgressCallback& progress = {}) {
        const auto result = download_and_install(update, progress);
        EXPECT_FALSE(result.has_value()) << "the update was installed";
        if (result) return {};
        EXPECT_EQ(bucket(result.error().message), expected_bucket) << result.error().message;
        EXPECT_EQ(installed(), "old version");
        // The one entry allowed is the target. A temporary file left by an install that broke off
        // would make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(install_path().parent_path()),
                                fs::directory_iterator()),
                  1)
            << "something was left beside the target";
        return result.error();
    }

    // Large enough to arrive in more than one chunk, which the first test relies on.
    const std::string package_ = random_bytes(700'000);
};

TEST_F(DownloadAndInstall, InstallsTheVerifiedPackageByteForByte) {
    const Update update = release("/files/talvik-pkg", publish("talvik-pkg", package_));
    Seen seen;
    const auto result = download_and_install(update, recorder(seen));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(installed(), package_);
    struct stat status {};
    ASSERT_EQ(::stat(install_path().c_str(), &status), 0);
    // The mask includes the set-id and sticky bits, so these must be clear as well.
    EXPECT_EQ(status.st_mode & 07777, 0755u);

    EXPECT_EQ(seen.order, (std::vector<std::string>{"started", "chunks", "finished"}));
    EXPECT_EQ(seen.content_length, package_.size());
    EXPECT_EQ(seen.chunk_bytes, package_.size());
    EXPECT_GT(seen.chunks, 1u);
}

TEST_F(DownloadAndInstall, TheConnectionToTheServerIsNeverInheritable) {
    const Update update = release("/files/talvik-pkg", publish("talvik-pkg", package_));
    const int port = port_of(server_.https_url(""));
    // Stays without a value if the started event never comes, so the test cannot pass without
    // having looked.
    std::optional<std::pair<std::size_t, std::size_t>> during;
    const auto result = download_and_install(update, [&](const DownloadEvent& event) {
        if (std::holds_alternative<DownloadStarted>(event)) {
            // Taken inside the callback because the connection is in use at that moment; after the
            // call returns it may be closed.
            during = descriptors_of(tcp_sockets_to(port));
        }
    });
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(during->first, 1u) << "connections to the server while downloading";
    EXPECT_EQ(during->second, 0u) << "inheritable connections";
}

TEST_F(DownloadAndInstall, ReportsNoLengthWhenTheServerSendsNone) {
    const Update update = release("/chunked/talvik-pkg", publish("talvik-pkg", package_));
    Seen seen;
    const auto result = download_and_install(update, recorder(seen));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(installed(), package_);
    EXPECT_EQ(seen.order, (std::vector<std::string>{"started", "chunks", "finished"}));
    // The missing length must be reported as no value, not as zero.
    EXPECT_FALSE(seen.content_length.has_value());
    EXPECT_EQ(seen.chunk_bytes, package_.size());
}

TEST_F(DownloadAndInstall, InstallsALegacySignedPackage) {
    const Update update =
        release("/files/talvik-pkg", publish("talvik-pkg", package_, /*legacy=*/true));
    const auto result = download_and_install(update, {});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(installed(), package_);
}

TEST_F(DownloadAndInstall, FollowsAnHttpsRedirectForThePackage) {
    const Update update = release("/redirect/files/talvik-pkg", publish("talvik-pkg", package_));
    Seen seen;
    const auto result = download_and_install(update, recorder(seen));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(installed(), package_);
    EXPECT_EQ(seen.chunk_bytes, package_.size()) << "the redirect's own body was counted";
}

TEST_F(DownloadAndInstall, RefusesATamperedPackage) {
    const Update update = release("/files/talvik-pkg", publish("talvik-pkg", package_));
    // The signature was made before this change. Flipping one bit in the middle keeps the size, so
    // only the signature check can notice the difference.
    std::string tampered = package_;
    tampered[tampered.size() / 2] ^= 0x20;
    replace_file("talvik-pkg", tampered);
    Seen seen;
    const UpdateError error = expect_refused(update, "signature", recorder(seen));
    EXPECT_EQ(error.kind, UpdateErrorKind::signature);
    // The signature covers the whole package, so the refusal can only come after the last chunk.
    EXPECT_EQ(seen.order.back(), "finished") << "verified before the whole package was in";
}

TEST_F(DownloadAndInstall, RefusesAPackageSignedWithAnotherKey) {
    talvik::testing::TempFolder other_folder{"talvik-updater-key-"};
    const testing::MinisignKeys other(other_folder.path());
    // Placed without publish, which would sign with the fixture's own key. The signature below
    // comes from the other key, so the refusal is about the key ids and the message speaks of the
    // key.
    replace_file("talvik-pkg", package_);
    const Update update =
        release("/files/talvik-pkg", testing::base64(other.sign(www_ / "talvik-pkg", "other")));
    const UpdateError error = expect_refused(update, "signature");
    EXPECT_NE(error.message.find("key"), std::string::npos) << error.message;
}

TEST_F(DownloadAndInstall, RefusesABadTrustedComment) {
    replace_file("talvik-pkg", package_);
    std::string signature = keys_.sign(www_ / "talvik-pkg", "timestamp:1 file:talvik");
    const std::string original = "trusted comment: timestamp:1 file:talvik";
    // Only the comment's digit changes, so the signature over the package still matches and the
    // global signature alone has to catch it.
    signature.replace(signature.find(original), original.size(),
                      "trusted comment: timestamp:2 file:talvik");
    const Update update = release("/files/talvik-pkg", testing::base64(signature));
    expect_refused(update, "signature");
}

TEST_F(DownloadAndInstall, RefusesAMalformedSignatureBeforeDownloading) {
    replace_file("talvik-pkg", package_);
    for (const char* signature : {"not base64", "", "aGVsbG8="}) {
        const Update update = release("/files/talvik-pkg", signature);
        expect_refused(update, "signature");
    }
    // The log does hold the manifest requests from the checks, so it is searched for the package's
    // name rather than expected to be empty.
    EXPECT_EQ(server_.requests().find("talvik-pkg"), std::string::npos) << server_.requests();
}

TEST_F(DownloadAndInstall, RefusesABrokenPublicKeyBeforeDownloading) {
    const Update found = release("/files/talvik-pkg", publish("talvik-pkg", package_));
    // The update carries its own settings, so a damaged key has to be put into a copy and a new
    // Update built around it. The check itself succeeded with the intact key.
    UpdaterConfig settings = found.config();
    settings.public_key = settings.public_key.substr(0, 100);
    const Update update(settings, "0.2.0", "0.3.0", {}, {}, found.download_url(),
                        found.signature());
    expect_refused(update, "signature");
    EXPECT_EQ(server_.requests().find("talvik-pkg"), std::string::npos) << server_.requests();
}

TEST_F(DownloadAndInstall, RefusesARedirectToPlainHttp) {
    const Update update =
        release("/redirect-http/files/talvik-pkg", publish("talvik-pkg", package_));
    const UpdateError error = expect_refused(update, "network");
    // The address in the manifest is HTTPS and passes the check; the plain HTTP target only
    // appears during the download. The space after "http" in the search below keeps HTTPS entries
    // from matching.
    EXPECT_EQ(error.kind, UpdateErrorKind::insecure_transport) << error.message;
    EXPECT_EQ(server_.requests().find("http /files/talvik-pkg"), std::string::npos)
        << server_.requests();
}

TEST_F(DownloadAndInstall, AStalledDownloadTimesOut) {
    const Update update = release("/stall/talvik-pkg", publish("talvik-pkg", package_));
    Seen seen;
    const UpdateError error = expect_refused(update, "timeout", recorder(seen));
    EXPECT_EQ(error.kind, UpdateErrorKind::timeout) << error.message;
    EXPECT_NE(error.message.find("timeout"), std::string::npos);
    // Some of the package arrived, but "finished" must not be reported for a download that broke
    // off.
    EXPECT_EQ(seen.order, (std::vector<std::string>{"started", "chunks"}));
    EXPECT_LT(seen.chunk_bytes, package_.size());
}

TEST_F(DownloadAndInstall, AnOversizedPackageIsRefused) {
    for (const char* route : {"/files/talvik-pkg", "/chunked/talvik-pkg"}) {
        write_manifest("0.3.0", server_.https_url(route), publish("talvik-pkg", package_));
        UpdaterConfig settings = config();
        // One byte under the package's size, 699,999 against 700,000. The settings travel inside
        // the Update, so the check is made here with the changed ones instead of through release.
        // On the chunked route no length is announced and the received bytes must be counted.
        settings.max_package_bytes = package_.size() - 1;
        auto update = check(settings, "0.2.0");
        ASSERT_TRUE(update && *update);
        const UpdateError error = expect_refused(**update, "other");
        EXPECT_EQ(error.kind, UpdateErrorKind::too_large) << route << ": " << error.message;
    }
}

TEST_F(DownloadAndInstall, AStoppedDownloadInstallsNothing) {
    UpdaterConfig settings = config();
    // Far longer than the test should take, so that the stop request ends the stalled download and
    // not the stall timeout.
    settings.stall_timeout = std::chrono::minutes(2);
    write_manifest("0.3.0", server_.https_url("/stall/talvik-pkg"),
                   publish("talvik-pkg", package_));
    auto update = check(settings, "0.2.0");
    ASSERT_TRUE(update && *update);
    std::stop_source stop;
    const auto result = download_and_install(
        **update,
        [&](const DownloadEvent& event) {
            // Stops from within the progress callback, when the transfer has begun but cannot
            // complete on this route.
            if (std::holds_alternative<DownloadStarted>(event)) stop.request_stop();
        },
        stop.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::cancelled) << result.error().message;
    EXPECT_EQ(installed(), "old version");
}

TEST_F(DownloadAndInstall, AnUnwritableFolderIsAPermissionError) {
    const Update update = release("/files/talvik-pkg", publish("talvik-pkg", package_));
    const fs::path folder = install_path().parent_path();
    const auto error = testing::run_in_unwritable_folder(
        folder, [&] { return download_and_install(update, {}); }, folder_.path());
    // A value here is the error that the install returned, so having one is the expected outcome.
    ASSERT_TRUE(error.has_value()) << "the update was installed";
    EXPECT_EQ(error->kind, UpdateErrorKind::permission) << error->message;
    EXPECT_EQ(bucket(error->message), "permission") << error->message;
    EXPECT_EQ(installed(), "old version");
}

}  // namespace
}  // namespace talvik::updater

/*
 * Runs check against a local HTTPS server and looks at what it returns and, in some tests, at what
 * the server was asked. The fixture supplies the server, the settings and the manifest; a test
 * publishes a release, changes the one setting or address it is about, and calls check directly or
 * through expect_failure. Failures are judged by their kind and often also by the bucket, which is
 * worked out from the message text, so rewording a message can break these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "update_server_fixture.hpp"
#include "updater/updater.hpp"

namespace talvik::updater {
namespace {

using testing::bucket;

class Check : public testing::UpdateServerTest {
  protected:
    // publish returns the package's signature, which goes into the manifest beside the address.
    void publish_release(std::string_view version) {
        write_manifest(version, server_.https_url("/files/talvik-pkg"),
                       publish("talvik-pkg", "new version"));
    }

    // An unexpected success is recorded but does not stop the test, so a default error is returned
    // rather than reading one that is not there.
    UpdateError expect_failure(const UpdaterConfig& settings, std::string_view current = "0.2.0") {
        auto result = check(settings, current);
        EXPECT_FALSE(result.has_value()) << "the check succeeded";
        return result ? UpdateError{} : result.error();
    }
};

TEST_F(Check, FindsANewerReleaseWithItsDetails) {
    const std::string signature = publish("talvik-pkg", "new version");
    // The date carries an offset on purpose: it must come back as written. Converted to UTC it
    // would read 04:30 on the 2nd of March.
    write_manifest("0.3.0", server_.https_url("/files/talvik-pkg"), signature,
                   R"("notes": "修复若干问题", "pub_date": "2025-03-01T23:30:00-05:00")");
    const auto update = check(config(), "0.2.0");
    ASSERT_TRUE(update.has_value()) << update.error().message;
    ASSERT_TRUE(update->has_value());
    // The first dereference opens the Result, the second the optional update inside it.
    const Update& found = **update;
    EXPECT_EQ(found.current_version(), "0.2.0");
    EXPECT_EQ(found.version(), "0.3.0");
    EXPECT_EQ(found.notes(), "修复若干问题");
    EXPECT_EQ(found.date(), "2025-03-01T23:30:00-05:00");
    EXPECT_EQ(found.download_url(), server_.https_url("/files/talvik-pkg"));
    EXPECT_EQ(found.signature(), signature);
}

TEST_F(Check, AReleaseThatIsNotNewerIsNoUpdate) {
    // By semantic versioning's order, "0.2.0-rc.1" comes before 0.2.0, and "0.2.0+rebuilt" ranks
    // equal to it because build metadata does not count.
    for (const char* version : {"0.2.0", "0.1.9", "0.2.0-rc.1", "0.2.0+rebuilt", "0.0.1"}) {
        publish_release(version);
        const auto update = check(config(), "0.2.0");
        ASSERT_TRUE(update.has_value()) << version << ": " << update.error().message;
        EXPECT_FALSE(update->has_value()) << version;
    }
}

// Pins the order inside check: the version is compared before a missing platform entry can become
// an error.
TEST_F(Check, AnOlderReleaseWithoutOurPlatformIsStillNoUpdate) {
    write_raw_manifest(R"({"version": "0.1.0", "platforms": {}})");
    const auto update = check(config(), "0.2.0");
    ASSERT_TRUE(update.has_value()) << update.error().message;
    EXPECT_FALSE(update->has_value());
}

TEST_F(Check, ANewerReleaseWithoutOurPlatformFails) {
    // The empty object under the other platform would be an error if it were ours, but only the
    // entry asked for is read.
    write_raw_manifest(R"({"version": "0.3.0", "platforms": {"windows-x86_64": {}}})");
    const UpdateError error = expect_failure(config());
    EXPECT_EQ(error.kind, UpdateErrorKind::manifest) << error.message;
}

TEST_F(Check, ACorruptManifestFails) {
    // Cut-off JSON, an error page in place of the manifest, and an empty body.
    for (const char* text : {"{\"version\": \"0.3.0\", \"platforms\": ", "<html>502</html>", ""}) {
        write_raw_manifest(text);
        const UpdateError error = expect_failure(config());
        EXPECT_EQ(error.kind, UpdateErrorKind::manifest) << text << ": " << error.message;
    }
}

TEST_F(Check, FollowsAnHttpsRedirect) {
    publish_release("0.3.0");
    UpdaterConfig settings = config();
    settings.endpoint = server_.https_url("/redirect/files/latest.json");
    const auto update = check(settings, "0.2.0");
    ASSERT_TRUE(update.has_value()) << update.error().message;
    EXPECT_TRUE(update->has_value());
}

TEST_F(Check, RefusesAPlainHttpEndpointWithoutSendingARequest) {
    publish_release("0.3.0");
    UpdaterConfig settings = config();
    settings.endpoint = server_.http_url("/files/latest.json");
    const UpdateError error = expect_failure(settings);
    EXPECT_EQ(error.kind, UpdateErrorKind::insecure_transport) << error.message;
    EXPECT_EQ(bucket(error.message), "network") << error.message;
    // An empty log shows that the address was refused before any request went out, not after an
    // answer came back.
    EXPECT_EQ(server_.requests(), "");
}

TEST_F(Check, RefusesARedirectToPlainHttp) {
    publish_release("0.3.0");
    UpdaterConfig settings = config();
    settings.endpoint = server_.https_url("/redirect-http/files/latest.json");
    const UpdateError error = expect_failure(settings);
    EXPECT_EQ(error.kind, UpdateErrorKind::insecure_transport) << error.message;
    EXPECT_EQ(bucket(error.message), "network") << error.message;
    // The one entry is the redirect itself; its plain HTTP target was never requested.
    EXPECT_EQ(server_.requests(), "https /redirect-http/files/latest.json\n");
}

TEST_F(Check, RefusesAServerCertificateFromAnotherAuthority) {
    publish_release("0.3.0");
    talvik::testing::TempFolder other{"talvik-updater-ca-"};
    UpdaterConfig settings = config();
    // Made separately from the server's own certificates, so the server's certificate does not
    // chain to this authority.
    settings.ca_file = testing::make_test_certificates(other.path()).ca_file;
    const UpdateError error = expect_failure(settings);
    EXPECT_EQ(error.kind, UpdateErrorKind::network) << error.message;
    EXPECT_EQ(bucket(error.message), "network") << error.message;
}

TEST_F(Check, RefusesACertificateForAnotherHostName) {
    // The certificate names 127.0.0.1 only; "localhost" reaches the same server.
    publish_release("0.3.0");
    UpdaterConfig settings = config();
    settings.endpoint = manifest_url();
    settings.endpoint.replace(settings.endpoint.find("127.0.0.1"), 9, "localhost");
    const UpdateError error = expect_failure(settings);
    EXPECT_EQ(error.kind, UpdateErrorKind::network) << error.message;
}

TEST_F(Check, AnErrorStatusFails) {
    // The 301 from this route has to end as a status error too, not only the 4xx and 5xx answers.
    for (const char* path : {"/status/404", "/status/500", "/status/301"}) {
        UpdaterConfig settings = config();
        settings.endpoint = server_.https_url(path);
        const UpdateError error = expect_failure(settings);
        EXPECT_EQ(error.kind, UpdateErrorKind::http_status) << path << ": " << error.message;
        EXPECT_EQ(bucket(error.message), "network") << error.message;
    }
}

TEST_F(Check, AStalledServerTimesOut) {
    publish_release("0.3.0");
    UpdaterConfig settings = config();
    settings.endpoint = server_.https_url("/stall/latest.json");
    const UpdateError error = expect_failure(settings);
    // A stall has its own kind and its own bucket, apart from the other network failures.
    EXPECT_EQ(error.kind, UpdateErrorKind::timeout) << error.message;
    EXPECT_EQ(bucket(error.message), "timeout") << error.message;
}

TEST_F(Check, AnOversizedManifestFails) {
    publish_release("0.3.0");
    UpdaterConfig settings = config();
    // Smaller than any manifest the fixture could usefully write. The chunked route announces no
    // length, so there the limit has to hold against the bytes as they arrive.
    settings.max_manifest_bytes = 16;
    for (const char* path : {"/files/latest.json", "/chunked/latest.json"}) {
        settings.endpoint = server_.https_url(path);
        const UpdateError error = expect_failure(settings);
        EXPECT_EQ(error.kind, UpdateErrorKind::too_large) << path << ": " << error.message;
    }
}

// The package address is judged during the check, so the user is never offered an update that
// could not be downloaded.
TEST_F(Check, RefusesAPlainHttpPackageAddress) {
    write_manifest("0.3.0", server_.http_url("/files/talvik-pkg"),
                   publish("talvik-pkg", "new version"));
    const UpdateError error = expect_failure(config());
    EXPECT_EQ(error.kind, UpdateErrorKind::insecure_transport) << error.message;
}

TEST_F(Check, ARunningVersionThatDoesNotParseFails) {
    publish_release("0.3.0");
    // Has a leading "v" and lacks the third number. The empty log below shows that it is parsed
    // before anything is fetched.
    const UpdateError error = expect_failure(config(), "v0.2");
    EXPECT_EQ(error.kind, UpdateErrorKind::invalid_settings) << error.message;
    EXPECT_EQ(server_.requests(), "");
}

TEST_F(Check, AStoppedCheckIsCancelled) {
    publish_release("0.3.0");
    std::stop_source stop;
    // Stopped before the call, so the token is already set when check begins.
    stop.request_stop();
    const auto result = check(config(), "0.2.0", stop.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::cancelled) << result.error().message;
}

// Needs no fixture: the connection fails before any other setting matters.
TEST(CheckWithoutServer, ANetworkFailureIsSortedAsNetwork) {
    // Port 1 on loopback: nothing listens, the connection is refused at once.
    UpdaterConfig settings;
    settings.endpoint = "https://127.0.0.1:1/talvik/latest.json";
    const auto result = check(settings, "0.2.0");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::network) << result.error().message;
    EXPECT_EQ(bucket(result.error().message), "network") << result.error().message;
}

}  // namespace
}  // namespace talvik::updater

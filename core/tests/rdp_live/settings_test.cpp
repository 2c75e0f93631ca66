// What the connection sequence tells the server about the client, as the test server read it:
// every setting of the connector configuration that reaches the wire.

#include <gtest/gtest.h>

#include "rdp_live/live_session.hpp"
#include "rdp_server/rdp_test_server.hpp"

namespace talvik::rdp::live {
namespace {

using model::RdpSecurityPolicy;
using testing::RdpClientSettingsRecord;
using testing::RdpServerSecurity;
using testing::RdpTestServer;
using testing::RdpTestServerOptions;

// Connects with the profile's RDP block adjusted and returns what the server was told.
std::optional<RdpClientSettingsRecord> announced(RdpServerSecurity security,
                                                 const model::RdpConfig& rdp) {
    // The server's security and the profile's are chosen separately: this one is what the server
    // will accept, while the client's own policy arrives inside `rdp`.
    RdpTestServerOptions options;
    options.security = security;
    auto server = RdpTestServer::start(options);
    if (!server) {
        // ADD_FAILURE records the failure without returning, because the fatal ASSERT macros need
        // a void function. The empty optional then stops the caller at its ASSERT_TRUE.
        ADD_FAILURE() << "test server: " << server.error();
        return std::nullopt;
    }
    // Declared after the server and before the session, so destruction runs the other way: the
    // session closes and its thread ends while the manager and the server still exist.
    LiveManager manager;
    model::HostProfile profile = rdp_profile((*server)->host(), (*server)->port(),
                                             (*server)->options().username, rdp.security);
    // Replaces the whole RDP block, whatever rdp_profile put there, so the session runs with
    // exactly the caller's fields, defaults included.
    profile.rdp = rdp;
    LiveSession session(manager, profile);
    if (!session.connect_answering((*server)->options().password)) {
        ADD_FAILURE() << "no connection";
        return std::nullopt;
    }
    // Takes the first connection that got as far as an activation and skips those that ended
    // earlier. The record is copied into the result, so it stays valid after the server is gone.
    for (const auto& record : (*server)->recorder().connections()) {
        if (!record.activations.empty()) return record.client;
    }
    ADD_FAILURE() << "no activation";
    return std::nullopt;
}

// Only the scale differs from a default RdpConfig, so the other expectations pin down what an
// untouched profile announces.
TEST(RdpLiveSettings, TheConnectorConfigurationReachesTheServer) {
    model::RdpConfig rdp;
    rdp.scale_percent = 140;
    const auto client = announced(RdpServerSecurity::nla, rdp);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->client_build, 2560u);
    EXPECT_EQ(client->client_name, "Talvik");
    EXPECT_EQ(client->client_product_id, "Talvik");
    EXPECT_EQ(client->keyboard_type, 4u);
    EXPECT_EQ(client->keyboard_subtype, 0u);
    EXPECT_EQ(client->keyboard_function_keys, 12u);
    EXPECT_EQ(client->keyboard_layout, 0x409u);
    EXPECT_EQ(client->connection_type, 6u);
    EXPECT_EQ(client->color_depth, 32u);
    EXPECT_EQ(client->os_major_type, 4u);
    EXPECT_EQ(client->desktop_scale_factor, 140u);
    // Both factors are 140 here, but they do not always agree: the next test's 125 percent goes
    // out as 125 for the desktop and 100 for the device.
    EXPECT_EQ(client->device_scale_factor, 140u);
    // 0x0B is 0x08 + 0x02 + 0x01; the TLS-only test below expects the 0x01 bit alone.
    EXPECT_EQ(client->requested_protocols, 0x0Bu);
    EXPECT_EQ(client->performance_flags, 0x86u);
    EXPECT_EQ(client->ime_file_name, "");
    EXPECT_EQ(client->client_directory, "");
    EXPECT_EQ(client->alternate_shell, "");
    EXPECT_EQ(client->working_directory, "");
    EXPECT_FALSE(client->auto_logon);
    EXPECT_FALSE(client->audio_playback);
    EXPECT_FALSE(client->audio_capture);
    EXPECT_FALSE(client->remote_console_audio);
    EXPECT_FALSE(client->remote_application_mode);
    EXPECT_FALSE(client->compression);
    EXPECT_FALSE(client->lossy_bitmaps);
    EXPECT_FALSE(client->remotefx);
    EXPECT_FALSE(client->nscodec);
    EXPECT_FALSE(client->graphics_pipeline);
    EXPECT_TRUE(client->joined_dynamic_channels);
    EXPECT_TRUE(client->joined_clipboard);
}

// Client policy and server are both TLS-only here, so the connection succeeds with the reduced
// request. The dynamic channels must still be joined: switching the clipboard off removes just its
// own channel.
TEST(RdpLiveSettings, TlsOnlyAsksForTlsAloneAndAClipboardOffJoinsNoClipboard) {
    model::RdpConfig rdp;
    rdp.security = RdpSecurityPolicy::tls_only;
    rdp.clipboard_enabled = false;
    rdp.scale_percent = 125;
    const auto client = announced(RdpServerSecurity::tls_only, rdp);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->requested_protocols, 0x01u);
    EXPECT_EQ(client->desktop_scale_factor, 125u);
    EXPECT_EQ(client->device_scale_factor, 100u);
    EXPECT_TRUE(client->joined_dynamic_channels);
    EXPECT_FALSE(client->joined_clipboard);
    EXPECT_FALSE(client->lossy_bitmaps);
}

}  // namespace
}  // namespace talvik::rdp::live

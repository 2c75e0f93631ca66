/*
 * Checks how a stored host profile becomes the values an RDP connection starts with: desktop size,
 * security protocols, scale factors, credentials, channels and server address. Most cases take the
 * profile from rdp_profile, change one setting and look at the derived value. A profile without an
 * RDP block is tested apart from one with a default block, because the two do not always give the
 * same answer.
 */
#include "rdp/session/config/rdp_config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace talvik::rdp {
namespace {

using model::HostProfile;
using model::RdpConfig;
using model::RdpSecurityPolicy;

// Without an argument the profile has a default RDP block; with nullopt it has none.
HostProfile rdp_profile(std::optional<RdpConfig> rdp = RdpConfig{}) {
    HostProfile profile;
    profile.id = "h1";
    profile.name = "Desk";
    profile.host = "desk.example";
    profile.port = 3389;
    profile.username = "alice";
    profile.auth = model::AuthPassword{};
    profile.protocol = model::HostProtocol::rdp;
    profile.rdp = std::move(rdp);
    return profile;
}

struct ClampCase {
    std::uint32_t width;
    std::uint32_t height;
    DesktopSize expected;
};

// Both sides are held to 200 through 8192, and the width is also rounded down to an even number:
// 1279 becomes 1278, while a height of 201 stays. Both bounds are even, so rounding cannot push a
// width out of range.
TEST(ClampDesktopSize, WidthClampedAndEvenHeightOnlyClamped) {
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    // The width 65536 + 1000 catches narrowing before clamping: cut to 16 bits it would be 1000
    // and look valid, instead of ending at 8192.
    const ClampCase table[] = {
        {1279, 100, {1278, 200}}, {9000, 9000, {8192, 8192}}, {201, 201, {200, 201}},
        {0, 0, {200, 200}},       {199, 8193, {200, 8192}},   {8191, 8191, {8190, 8191}},
        {1280, 800, {1280, 800}}, {max, max, {8192, 8192}},   {65536 + 1000, 1001, {8192, 1001}},
    };
    for (const ClampCase& c : table) {
        EXPECT_EQ(clamp_desktop_size(c.width, c.height), c.expected)
            << c.width << " x " << c.height;
    }
}

TEST(RdpDesktopSize, DefaultsAndClamping) {
    // No block gives no size at all, while a block with unset sides gets the defaults. Each side
    // falls back separately, so a width of 1000 alone becomes 1000 x 800.
    EXPECT_EQ(rdp_desktop_size(std::nullopt), std::nullopt);
    EXPECT_EQ(rdp_desktop_size(RdpConfig{}), (DesktopSize{1280, 800}));
    RdpConfig small;
    small.width = 1279;
    small.height = 100;
    EXPECT_EQ(rdp_desktop_size(small), (DesktopSize{1278, 200}));
    RdpConfig only_width;
    only_width.width = 1000;
    EXPECT_EQ(rdp_desktop_size(only_width), (DesktopSize{1000, 800}));
}

TEST(RequestedProtocols, NlaAsksForTlsAndCredSspTlsOnlyForTlsAlone) {
    // 0x0B is 0x08 + 0x02 + 0x01, so the TLS bit 0x01 stays set next to the others when NLA is
    // asked for.
    EXPECT_EQ(requested_protocols(RdpSecurityPolicy::nla_tls), 0x0000000Bu);
    EXPECT_EQ(requested_protocols(RdpSecurityPolicy::tls_only), 0x00000001u);
}

struct ScaleCase {
    std::uint16_t percent;
    std::uint32_t desktop;
    std::uint32_t device;
};

TEST(BuildConnectorConfig, DeviceScaleOnlyForTheProtocolsOwnFactors) {
    // The desktop factor takes the percentage as it is. The device factor follows it at 100, 140
    // and 180 and is otherwise 100; 139 and 181 show that nothing is rounded to the nearest
    // allowed factor.
    const ScaleCase table[] = {
        {125, 125, 100}, {140, 140, 140}, {180, 180, 180}, {300, 300, 100},
        {100, 100, 100}, {25, 25, 100},   {139, 139, 100}, {181, 181, 100},
    };
    for (const ScaleCase& s : table) {
        RdpConfig rdp;
        rdp.scale_percent = s.percent;
        const RdpConnectorConfig c = build_connector_config(rdp_profile(rdp), {}, 1280, 800);
        EXPECT_EQ(c.desktop_scale_factor, s.desktop) << s.percent;
        EXPECT_EQ(c.device_scale_factor, s.device) << s.percent;
    }
}

// The policy moves nla_security and requested_protocols together, so the connector is not told one
// thing and the server another. TLS stays on when NLA is off.
TEST(BuildConnectorConfig, SecurityPolicyDecidesCredSsp) {
    RdpConfig tls_only;
    tls_only.security = RdpSecurityPolicy::tls_only;
    const RdpConnectorConfig tls = build_connector_config(rdp_profile(tls_only), {}, 1280, 800);
    EXPECT_FALSE(tls.nla_security);
    EXPECT_TRUE(tls.tls_security);
    EXPECT_EQ(tls.requested_protocols, 0x01u);

    const RdpConnectorConfig nla = build_connector_config(rdp_profile(), {}, 1280, 800);
    EXPECT_TRUE(nla.nla_security);
    EXPECT_EQ(nla.requested_protocols, 0x0Bu);
}

TEST(BuildConnectorConfig, WithoutRdpBlockDefaultsApply) {
    const RdpConnectorConfig c = build_connector_config(rdp_profile(std::nullopt), {}, 1280, 800);
    EXPECT_EQ(c.desktop_scale_factor, 100u);
    EXPECT_EQ(c.device_scale_factor, 100u);
    EXPECT_TRUE(c.nla_security);
    EXPECT_EQ(c.requested_protocols, 0x0Bu);
    EXPECT_EQ(c.domain, std::nullopt);
    // Comparing whole vectors fixes the order as well: display control first, then the clipboard.
    EXPECT_EQ(c.channels, (std::vector{RdpVirtualChannel::DynamicDisplayControl,
                                       RdpVirtualChannel::Clipboard}));
}

TEST(BuildConnectorConfig, CredentialsAndDomainAreCopied) {
    RdpConfig rdp;
    rdp.domain = "CORP";
    const RdpConnectorConfig c =
        build_connector_config(rdp_profile(rdp), SecretString("s3cret"), 1280, 800);
    EXPECT_EQ(c.username, "alice");
    EXPECT_EQ(c.password.view(), "s3cret");
    EXPECT_EQ(c.domain, "CORP");
    EXPECT_EQ(build_connector_config(rdp_profile(), {}, 1280, 800).password.view(), "");
}

// The clipboard is dropped only by an explicit off; a missing RDP block counts as on. Display
// control is listed in both cases.
TEST(VirtualChannels, ClipboardOnlyWhenEnabled) {
    RdpConfig off;
    off.clipboard_enabled = false;
    EXPECT_FALSE(rdp_clipboard_enabled(rdp_profile(off)));
    EXPECT_EQ(rdp_virtual_channels(rdp_profile(off)),
              (std::vector{RdpVirtualChannel::DynamicDisplayControl}));
    EXPECT_TRUE(rdp_clipboard_enabled(rdp_profile()));
    EXPECT_TRUE(rdp_clipboard_enabled(rdp_profile(std::nullopt)));
    EXPECT_EQ(display_control_channel_name, "Microsoft::Windows::RDS::DisplayControl");
}

struct BracketCase {
    std::string_view host;
    std::string_view expected;
};

TEST(ServerAddress, OnePairOfEnclosingBracketsIsRemoved) {
    // Brackets go only as a pair at both ends, and only one pair: "[[a]]" becomes "[a]".
    // "[::1]:3389" does not end in a bracket and stays whole, so no port is split off here.
    const BracketCase table[] = {
        {"[fe80::1]", "fe80::1"},
        {"[", "["},
        {"]", "]"},
        {"[]", ""},
        {"[[a]]", "[a]"},
        {"[a", "[a"},
        {"a]", "a]"},
        {"host", "host"},
        {"[::1]:3389", "[::1]:3389"},
    };
    for (const BracketCase& c : table) {
        EXPECT_EQ(strip_host_brackets(c.host), c.expected) << c.host;
    }
    HostProfile profile = rdp_profile();
    profile.host = "[fe80::1]";
    profile.port = 3390;
    EXPECT_EQ(rdp_server_address(profile), (RdpServerAddress{"fe80::1", 3390}));
}

// The lower bound is a number of seconds times 1,000,000,000, so a value in microseconds or
// milliseconds would fall far below it.
TEST(UnixTimeNanos, CountsFromTheEpochInNanoseconds) {
    const std::uint64_t first = unix_time_nanos();
    const std::uint64_t second = unix_time_nanos();
    // After 2020-01-01 and not going back.
    EXPECT_GT(first, 1'577'836'800'000'000'000u);
    // Two reads may fall within the same clock tick, so equal values are accepted.
    EXPECT_GE(second, first);
}

}  // namespace
}  // namespace talvik::rdp

// The same session against a second, independent RDP server: FreeRDP's shadow server sharing an
// Xvfb display.

#include "rdp_server/shadow_server.hpp"

#include <gtest/gtest.h>

#include "rdp/session/certificates/rdp_known_certs.hpp"
#include "rdp_live/live_session.hpp"

namespace talvik::rdp::live {
namespace {

using testing::ShadowServer;
using testing::ShadowServerOptions;

// Returns null after recording the failure, so each test has to check the pointer before using the
// server.
std::unique_ptr<ShadowServer> start_shadow(bool nla) {
    ShadowServerOptions options;
    options.nla = nla;
    auto server = ShadowServer::start(options);
    if (!server) {
        ADD_FAILURE() << "shadow server: " << server.error();
        return nullptr;
    }
    return std::move(*server);
}

model::HostProfile profile_for(const ShadowServer& server, model::RdpSecurityPolicy security) {
    return rdp_profile(server.host(), server.port(), server.options().username, security);
}

// Reads frames until the canvas shows one colour all over (sampled), opaque.
bool shows_colour(LiveSession& session, std::uint32_t colour) {
    // Samples each 17th row and 13th column from the top left corner. A 1024 by 768 canvas gives
    // 46 rows of 79 points, 3634 pixels instead of 786432, which keeps the check cheap enough to
    // repeat after each frame.
    const auto all_of_it = [&] {
        FrameCanvas& canvas = session.canvas();
        // Before the first frame the canvas has no size; the loops would then run zero times and
        // report a match.
        if (canvas.width() == 0) return false;
        for (std::uint32_t y = 0; y < canvas.height(); y += 17) {
            for (std::uint32_t x = 0; x < canvas.width(); x += 13) {
                if (canvas.color_at(x, y) != colour || canvas.alpha_at(x, y) != 0xff) return false;
            }
        }
        return true;
    };
    // Frames read while connecting are already on the canvas, and a still screen may send no more,
    // so the present picture is tested before waiting. In the wait, a frame has been drawn by the
    // time the predicate sees it.
    if (all_of_it()) return true;
    return session.wait_for([&](const RdpEvent& event) { return is_frame(event) && all_of_it(); })
        .has_value();
}

TEST(RdpLiveShadowServer, TlsOnlyPinsAndShowsTheSharedScreen) {
    auto server = start_shadow(false);
    ASSERT_TRUE(server);
    // Painted before the client connects, so the colour is already on the display when sharing
    // begins.
    ASSERT_TRUE(server->display().fill_screen(0x336699));
    LiveManager manager;
    {
        // The inner block ends the first session, whose destructor waits for its thread, before
        // the pin file is read and a second session starts.
        LiveSession session(manager, profile_for(*server, model::RdpSecurityPolicy::tls_only));
        ASSERT_TRUE(session.connect_answering("any password"));
        // Fatal on purpose: the next line indexes the first element.
        ASSERT_EQ(session.certificates().size(), 1u);
        EXPECT_EQ(session.certificates()[0].fingerprint_sha256, server->certificate().fingerprint);
        EXPECT_EQ(session.canvas().width(), server->display().width());
        EXPECT_EQ(session.canvas().height(), server->display().height());
        EXPECT_TRUE(shows_colour(session, 0x336699));
    }
    auto pins = load_known_certs(manager.pin_file());
    ASSERT_TRUE(pins);
    ASSERT_EQ(pins->entries.size(), 1u);

    // The same manager means the same pin file, so the pinned certificate must be accepted without
    // a question: this session sees no certificate event.
    LiveSession again(manager, profile_for(*server, model::RdpSecurityPolicy::tls_only));
    ASSERT_TRUE(again.connect_answering("any password"));
    EXPECT_TRUE(again.certificates().empty());
}

TEST(RdpLiveShadowServer, NlaLogsOnWithTheRightPassword) {
    auto server = start_shadow(true);
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, profile_for(*server, model::RdpSecurityPolicy::nla_tls));
    ASSERT_TRUE(session.connect_answering(server->options().password));
    // A new manager starts with its own credential store, so one prompt is expected; a second
    // would mean that the first answer had not been taken.
    EXPECT_EQ(session.auth_prompts(), 1u);
    EXPECT_TRUE(session.error_messages().empty());
}

TEST(RdpLiveShadowServer, NlaRefusesAWrongPassword) {
    auto server = start_shadow(true);
    ASSERT_TRUE(server);
    LiveManager manager;
    LiveSession session(manager, profile_for(*server, model::RdpSecurityPolicy::nla_tls));
    EXPECT_FALSE(session.connect_answering("not the password"));
    // A false from connect_answering can also mean that its time limit passed. Reaching the end of
    // the queue shows that the session itself gave up.
    ASSERT_TRUE(session.wait_for_end());
    // Comparing the whole list also rules out a second error message.
    EXPECT_EQ(session.error_messages(), std::vector<std::string>{"NLA 或凭据认证失败"});
}

}  // namespace
}  // namespace talvik::rdp::live

// A real RDP session through the shell's commands and forwarder, against the RDP test server:
// the certificate question, the credentials question, frame messages on the channel, the end.

#include <gtest/gtest.h>

#include <cstdlib>

#include "rdp_server/rdp_test_server.hpp"
#include "shell_test_support.hpp"

namespace talvik::shell::testing {
namespace {

// Plays the page for one test. Each call gets a fresh context, but all of them record into the
// same event list and channel log, so a check made later still sees what an earlier command set
// off.
class Page {
  public:
    Page(Fixture& fx, std::shared_ptr<AppState> state) : fx_(fx), state_(std::move(state)) {}

    CommandOutcome call(std::string command, const nlohmann::json& body) {
        // The table takes its own JSON value type, so the body goes through text; dump() yields
        // valid JSON, which is why the result is used unchecked.
        auto parsed = json::parse(body.dump());
        CallContext context;
        context.args = {
            .command = std::move(command), .body = std::move(*parsed), .bytes_body = false};
        // The lambda holds the log itself rather than this object, since the session keeps its
        // channel long after the call has returned.
        auto log = channel;
        context.take_channel =
            [log](std::string_view) -> Result<std::unique_ptr<OutputChannel>, std::string> {
            return std::unique_ptr<OutputChannel>(std::make_unique<RecordingChannel>(log));
        };
        context.events = events;
        auto state = state_;
        context.state = [state] { return state; };
        // Blocks until the command has answered, not until its effects are over: the session goes
        // on working on the pool, so the test has to poll for what follows.
        return run_on(fx_.pool, run_command(std::move(context)));
    }

    // Returns a copy of the earliest match. An empty state accepts any event of that name without
    // looking into its payload; with "connected", earlier rdp:state events carrying another state
    // are passed over.
    std::optional<RecordedEvent> find_event(const std::string& name,
                                            const std::string& state = "") const {
        for (const auto& event : events->log()) {
            if (event.name == name &&
                (state.empty() || event.payload.value("state", "") == state)) {
                return event;
            }
        }
        return std::nullopt;
    }

    std::string names() const {
        std::string text;
        for (const auto& event : events->log()) {
            text += event.name + " " + event.payload.dump() + "\n";
        }
        return text;
    }

    // Locked because the channel appends messages from the pool's threads while the test polls.
    std::size_t frames() const {
        std::lock_guard lock(channel->mutex);
        return channel->messages.size();
    }

    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<RecordingChannel::Log> channel = std::make_shared<RecordingChannel::Log>();

  private:
    // Held by reference, so the fixture must be declared before the page and outlive it.
    Fixture& fx_;
    std::shared_ptr<AppState> state_;
};

TEST(RdpLoopback, SessionRunsThroughTheShell) {
    Fixture fx;
    // HOME is redirected before the server and the state exist, so whatever looks it up from then
    // on finds the temporary folder.
    const auto home = fx.folder / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("USERPROFILE");
    talvik::testing::RdpTestServerOptions options;
    auto server = talvik::testing::RdpTestServer::start(options);
    ASSERT_TRUE(server) << server.error();

    auto state = fx.make_state();
    Page page(fx, state);
    const nlohmann::json profile = {{"schema_version", 1},
                                    {"id", "desk"},
                                    {"name", "desk"},
                                    {"host", "127.0.0.1"},
                                    {"port", (*server)->port()},
                                    {"username", options.username},
                                    {"group", ""},
                                    {"notes", ""},
                                    {"auth", {{"kind", "password"}, {"save_to_keyring", false}}},
                                    {"keepalive_secs", 30},
                                    {"protocol", "rdp"},
                                    {"rdp",
                                     {{"domain", nullptr},
                                      {"width", 1024},
                                      {"height", 768},
                                      {"adaptive_resolution", false},
                                      {"scale_percent", 100},
                                      {"clipboard_enabled", true},
                                      {"security", "nla_tls"}}}};
    // The reply is JSON text, so the session id arrives as a quoted string and has to be parsed
    // before it can be sent back in later calls.
    auto connected =
        page.call("rdp_connect", {{"request", {{"profile", profile}, {"tab_id", "tab-d"}}}});
    ASSERT_TRUE(connected) << connected.error();
    const std::string session_id = nlohmann::json::parse(*connected).get<std::string>();
    // rfind with position 0 can match only at the start, which makes this a prefix test: the
    // profile id "desk" must give "rdp-desk-" plus a suffix.
    EXPECT_EQ(session_id.rfind("rdp-desk-", 0), 0u) << session_id;

    // The questions come as events after rdp_connect has returned, and the session waits for each
    // answer, so they are awaited and answered in this order.
    ASSERT_TRUE(eventually([&] { return page.find_event("rdp:certificate").has_value(); }))
        << page.names();
    EXPECT_TRUE(page.find_event("rdp:certificate")->payload["changed_from"].is_null());
    ASSERT_TRUE(page.call("rdp_respond_cert", {{"sessionId", session_id}, {"accept", true}}));
    ASSERT_TRUE(eventually([&] { return page.find_event("rdp:auth").has_value(); }))
        << page.names();
    ASSERT_TRUE(
        page.call("rdp_respond_auth",
                  {{"sessionId", session_id}, {"secret", options.password}, {"remember", false}}));
    ASSERT_TRUE(eventually([&] { return page.find_event("rdp:state", "connected").has_value(); }))
        << page.names();
    ASSERT_TRUE(eventually([&] { return page.frames() > 0; })) << page.names();
    {
        // Held for the whole block: a frame arriving now could reallocate the vector and leave the
        // reference to its first message dangling.
        std::lock_guard lock(page.channel->mutex);
        const auto& first = page.channel->messages.front();
        // Fatal on purpose, as the next line reads four bytes from the start of the message.
        ASSERT_GE(first.size(), 32u);
        EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "TKVB");
    }

    EXPECT_EQ(*page.call("rdp_disconnect", {{"sessionId", session_id}}), "null");
    ASSERT_TRUE(eventually([&] {
        return page.find_event("rdp:state", "disconnected").has_value();
    })) << page.names();
    // The flag is set by the recording channel's destructor, so this waits until the session has
    // really let go of its channel.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(page.channel->mutex);
        return page.channel->dropped;
    }));
    auto later = page.call("rdp_send_cad", {{"sessionId", session_id}});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "RDP 会话不存在");
}

}  // namespace
}  // namespace talvik::shell::testing

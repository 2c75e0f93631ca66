// A real SSH session through the shell's commands and forwarder, against a loopback sshd: the
// server-key question, the login with a key file, terminal output on the channel, and the end.

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell_test_support.hpp"
#include "support/sshd_fixture.hpp"

namespace talvik::shell::testing {
namespace {

class LoopbackCall {
  public:
    LoopbackCall(Fixture& fx, std::shared_ptr<AppState> state)
        : fx_(fx), state_(std::move(state)) {}

    CommandOutcome call(std::string command, const nlohmann::json& body) {
        auto parsed = json::parse(body.dump());
        CallContext context;
        context.args = {
            .command = std::move(command), .body = std::move(*parsed), .bytes_body = false};
        auto log = channel;
        context.take_channel =
            [log](std::string_view) -> Result<std::unique_ptr<OutputChannel>, std::string> {
            return std::unique_ptr<OutputChannel>(std::make_unique<RecordingChannel>(log));
        };
        context.events = events;
        auto state = state_;
        context.state = [state] { return state; };
        return run_on(fx_.pool, run_command(std::move(context)));
    }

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

    std::string output() const {
        std::lock_guard lock(channel->mutex);
        std::string text;
        for (const auto& message : channel->messages) {
            text.append(message.begin(), message.end());
        }
        return text;
    }

    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<RecordingChannel::Log> channel = std::make_shared<RecordingChannel::Log>();

  private:
    Fixture& fx_;
    std::shared_ptr<AppState> state_;
};

TEST(SshLoopback, SessionRunsThroughTheShell) {
    Fixture fx;
    const auto home = fx.folder / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("SSH_AUTH_SOCK");
    auto public_key = talvik::testing::generate_key(home / "id_ed25519", "ed25519");
    ASSERT_TRUE(public_key) << public_key.error();
    talvik::testing::SshdOptions options;
    options.authorized_keys = {*public_key};
    auto server = talvik::testing::SshdServer::start(options);
    ASSERT_TRUE(server) << server.error();

    auto state = fx.make_state();
    LoopbackCall page(fx, state);
    const nlohmann::json profile = {{"schema_version", 1},
                                    {"id", "loop-1"},
                                    {"name", "loop"},
                                    {"host", (*server)->host()},
                                    {"port", (*server)->port()},
                                    {"username", (*server)->user()},
                                    {"group", ""},
                                    {"notes", ""},
                                    {"auth",
                                     {{"kind", "private_key"},
                                      {"path", (home / "id_ed25519").string()},
                                      {"save_passphrase", false}}},
                                    {"keepalive_secs", 30},
                                    {"protocol", "ssh"},
                                    {"rdp", nullptr}};
    auto connected =
        page.call("session_connect", {{"request", {{"profile", profile}, {"tab_id", "tab-l"}}}});
    ASSERT_TRUE(connected) << connected.error();
    const std::string session_id = nlohmann::json::parse(*connected).get<std::string>();
    EXPECT_EQ(session_id.rfind("session-", 0), 0u);

    ASSERT_TRUE(eventually([&] { return page.find_event("session:host-key-prompt").has_value(); }))
        << (*server)->log();
    const auto question = *page.find_event("session:host-key-prompt");
    EXPECT_EQ(question.payload["session_id"], session_id);
    EXPECT_EQ(question.payload["tab_id"], "tab-l");
    auto accepted = page.call("session_respond_host_key",
                              {{"sessionId", session_id},
                               {"promptId", question.payload["prompt"]["prompt_id"]},
                               {"accept", true}});
    ASSERT_TRUE(accepted) << accepted.error();

    ASSERT_TRUE(eventually([&] {
        return page.find_event("session:state", "connected").has_value();
    })) << (*server)->log();
    ASSERT_TRUE(
        page.call("session_resize", {{"sessionId", session_id}, {"cols", 100}, {"rows", 30}}));
    const std::string line = "echo talvik-$((6*7))\n";
    ASSERT_TRUE(page.call("session_write",
                          {{"sessionId", session_id},
                           {"data", std::vector<std::uint8_t>(line.begin(), line.end())}}));
    ASSERT_TRUE(eventually([&] { return page.output().find("talvik-42") != std::string::npos; }))
        << page.output();

    EXPECT_EQ(*page.call("session_disconnect", {{"sessionId", session_id}}), "null");
    ASSERT_TRUE(
        eventually([&] { return page.find_event("session:state", "disconnected").has_value(); }));
    // Which reason a close carries is the session's own choice; that it carries one is ours.
    EXPECT_TRUE(page.find_event("session:state", "disconnected")->payload["reason"].is_string());
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(page.channel->mutex);
        return page.channel->dropped;
    }));
    auto later = page.call("session_write", {{"sessionId", session_id}, {"data", {1}}});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "session not found");
}

}  // namespace
}  // namespace talvik::shell::testing

// Secrets from the page leave nothing behind in the framework or the shell. Each call goes the
// way the bridge hands it over: its body text into the framework's dispatch, the framework's
// command to the shell's table, the table's argument tree to the command's body and on to the
// session or the credential store. Every block of memory released meanwhile is searched for
// any eight bytes of the secret (the allocation hook of this executable); none may hold one.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <condition_variable>
#include <mutex>
#include <string>

#include "allocation_hook/allocation_hook.hpp"
#include "common/secret.hpp"
#include "framework/app_core.hpp"
#include "framework/app_handle.hpp"
#include "framework/dispatch.hpp"
#include "framework_ports.hpp"
#include "session/prompts/prompt_registry.hpp"
#include "shell_test_support.hpp"

namespace talvik::shell::testing {
namespace {

namespace allocation = talvik::testing::allocation;
using framework::detail::AppCore;
using framework::detail::IncomingCall;

// Long enough to live on the heap, with no run of eight bytes found elsewhere.
constexpr std::string_view secret = "Qx7#wipe-me-9Lk!secret-m4RZ%page-2Tv8";
constexpr std::size_t piece = 8;

struct Answer {
    bool ok = false;
    std::string text;
};

class AnswerPort final : public framework::detail::ReplyPort {
  public:
    explicit AnswerPort(std::shared_ptr<std::pair<std::mutex, std::optional<Answer>>> slot)
        : slot_(std::move(slot)) {}
    void answer(bool ok, std::string text) override {
        std::lock_guard lock(slot_->first);
        slot_->second = Answer{ok, std::move(text)};
    }

  private:
    std::shared_ptr<std::pair<std::mutex, std::optional<Answer>>> slot_;
};

// The application as the window would run it, without the window: the framework's core with
// the shell's command handler and state, on the fixture's worker pool.
struct App {
    App() {
        core = std::make_shared<AppCore>(framework::AppOptions{}, fx.pool.executor());
        framework::AppHandle(core).manage(state);
        core->command_handler = [](framework::Command& command) {
            return invoke_dispatch(command);
        };
    }
    ~App() { core->shut_down(); }

    // One call from the page; its JSON body is taken over (and wiped where it stood).
    Answer call(std::string name, std::string body_json) {
        auto slot = std::make_shared<std::pair<std::mutex, std::optional<Answer>>>();
        IncomingCall incoming;
        incoming.name = std::move(name);
        incoming.body = SecretString::take(body_json);
        incoming.caller = {"main", "main", "app://localhost/index.html", true};
        core->post_call([core = core, incoming = std::move(incoming), slot]() mutable {
            framework::detail::dispatch_call(
                core, std::move(incoming),
                framework::Responder(std::make_unique<AnswerPort>(slot)));
        });
        std::optional<Answer> answer;
        eventually([&] {
            std::lock_guard lock(slot->first);
            answer = slot->second;
            return answer.has_value();
        });
        return answer.value_or(Answer{false, "<no answer>"});
    }

    Fixture fx;
    std::shared_ptr<AppState> state = fx.make_state();
    std::shared_ptr<AppCore> core;
};

void register_session(App& app, const FakeSshSession& fake) {
    run_on(app.fx.pool,
           [](std::shared_ptr<AppState> s, ShellSshSession entry) -> asio::awaitable<int> {
               auto guard = co_await s->ssh_sessions->lock();
               (**guard).insert_or_assign(entry.handle.session_id, entry);
               co_return 0;
           }(app.state, fake.entry));
}

// Asks for a password as the session task would; the answer, when it comes, is dropped.
std::string ask_password(App& app, FakeSshSession& fake) {
    asio::co_spawn(
        app.fx.pool.executor(),
        [](session::SharedPromptRegistry prompts,
           runtime::Sender<session::SessionEvent> events) -> asio::awaitable<void> {
            (void)co_await session::await_ssh_prompt(
                *prompts, events, session::PromptKind::password, "密码", "h", 22);
        }(fake.entry.handle.prompts, *fake.events),
        asio::detached);
    auto event =
        run_on(app.fx.pool,
               [](session::SharedEventReceiver events) -> asio::awaitable<session::SessionEvent> {
                   auto guard = co_await events->lock();
                   co_return std::move(*co_await (**guard).receive());
               }(fake.entry.handle.events));
    return std::get<session::PromptEvent>(event.value).prompt.prompt_id;
}

// Runs `calls` against a fresh application while released memory is watched, then takes the
// application down (its worker threads, its state, the credential store) before looking.
template <class Calls>
std::size_t blocks_left_holding_the_secret(Calls calls) {
    {
        App app;
        calls(app);
    }
    return allocation::stop_watching();
}

TEST(SecretWipe, AnAnswerToAPasswordPromptReachesTheSessionAndTheStoreOnly) {
    const auto hits = blocks_left_holding_the_secret([](App& app) {
        auto fake = make_fake_ssh_session("session-1", "host-a");
        register_session(app, fake);
        const std::string prompt = ask_password(app, fake);
        std::string body = R"({"sessionId":"session-1","promptId":")" + prompt + R"(","secret":")" +
                           std::string(secret) + R"(","remember":true})";
        allocation::watch_released_blocks(secret, piece);
        const Answer answer = app.call("session_respond_auth", std::move(body));
        EXPECT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, "null");
        auto kept = app.fx.credentials->load("host:host-a:password");
        ASSERT_TRUE(kept && *kept);
        EXPECT_EQ((*kept)->view(), secret);
    });
    EXPECT_EQ(hits, 0u);
}

TEST(SecretWipe, SecretsOfEveryCommandThatTakesOneAreWiped) {
    const auto hits = blocks_left_holding_the_secret([](App& app) {
        std::string rdp = R"({"sessionId":"rdp-none","secret":")" + std::string(secret) +
                          R"(","remember":false})";
        std::string ssh = R"({"sessionId":"session-none","promptId":"prompt-1","secret":")" +
                          std::string(secret) + R"(","remember":false,"kind":"passphrase"})";
        std::string upsert =
            R"({"profile":{"schema_version":1,"id":"h","name":"web","host":"example.org",)"
            R"("port":22,"username":"ops","group":"","notes":"","auth":{"kind":"password",)"
            R"("save_to_keyring":true},"keepalive_secs":30,"protocol":"ssh","rdp":null},)"
            R"("secret":")" +
            std::string(secret) + R"("})";
        // Bodies the reader refuses half way, after the secret, or after the whole object.
        std::string broken = R"({"sessionId":"x","secret":")" + std::string(secret) + R"(",)";
        std::string trailing = R"({"secret":[")" + std::string(secret) + R"("]} x)";
        std::string cut = R"({"secret":")" + std::string(secret).substr(0, 30);
        allocation::watch_released_blocks(secret, piece);
        EXPECT_FALSE(app.call("rdp_respond_auth", std::move(rdp)).ok);
        EXPECT_FALSE(app.call("session_respond_auth", std::move(ssh)).ok);
        const Answer saved = app.call("upsert_host", std::move(upsert));
        EXPECT_TRUE(saved.ok) << saved.text;
        for (std::string* body : {&broken, &trailing, &cut}) {
            const Answer refused = app.call("session_respond_auth", std::move(*body));
            EXPECT_EQ(refused.text, "invalid command body");
        }
    });
    EXPECT_EQ(hits, 0u);
}

// The watch itself: a secret released without a wipe is seen.
TEST(SecretWipe, TheWatchSeesASecretReleasedAsItStood) {
    allocation::watch_released_blocks(secret, piece);
    {
        std::string copy(secret.substr(3, 20));
        copy += "padding beyond the inline buffer";
    }
    EXPECT_GE(allocation::stop_watching(), 1u);
}

}  // namespace
}  // namespace talvik::shell::testing

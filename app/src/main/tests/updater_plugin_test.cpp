#include "updater_plugin.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "framework/app_core.hpp"
#include "framework/command.hpp"

namespace {

using namespace talvik;
using shell::ResourceTable;

struct Answer {
    bool ok = false;
    std::string text;
};

// Where a call's single answer lands; waits for it when the plugin answers from its own thread.
struct AnswerBox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Answer> answer;

    Answer wait() {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [this] { return answer.has_value(); });
        return *answer;
    }
};

class BoxPort final : public framework::detail::ReplyPort {
  public:
    explicit BoxPort(std::shared_ptr<AnswerBox> box) : box_(std::move(box)) {}
    void answer(bool ok, std::string text) override {
        std::lock_guard lock(box_->mutex);
        box_->answer = Answer{ok, std::move(text)};
        box_->arrived.notify_all();
    }

  private:
    std::shared_ptr<AnswerBox> box_;
};

std::shared_ptr<const updater::Update> make_update(std::string url) {
    updater::UpdaterConfig config;
    config.install_path = "/nonexistent-talvik-install/talvik";
    return std::make_shared<const updater::Update>(config, "1.0.0", "2.0.0", std::nullopt,
                                                   std::nullopt, std::move(url), "c2lnbmF0dXJl");
}

// A loopback port that takes connections and never says a word.
class SilentListener {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port_ = ntohs(address.sin_port);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A port nobody listens on: bound, then closed again.
int closed_port() {
    SilentListener listener;
    return listener.port();
}

class UpdaterPluginTest : public ::testing::Test {
  protected:
    UpdaterPluginTest() {
        framework::AppOptions options;
        options.info.version = "1.0.0";
        core_ =
            std::make_shared<framework::detail::AppCore>(std::move(options), io_.get_executor());
    }
    ~UpdaterPluginTest() override { core_->shut_down(); }

    void make_plugins(updater::UpdaterConfig config) {
        updater_ = std::make_unique<shell::UpdaterPlugin>(std::move(config), table_);
        resources_ = std::make_unique<shell::ResourcesPlugin>(table_);
    }

    // Calls "<plugin>:<operation>" with `args` and waits for its answer.
    Answer call(framework::Plugin& plugin, std::string_view operation, nlohmann::json args) {
        auto box = std::make_shared<AnswerBox>();
        {
            framework::Command command(std::string(plugin.name()) + ":" + std::string(operation),
                                       std::move(args), std::nullopt,
                                       framework::Responder(std::make_unique<BoxPort>(box)),
                                       framework::AppHandle(core_), core_->generation());
            EXPECT_TRUE(plugin.handle(operation, command));
        }
        return box->wait();
    }

    asio::io_context io_;
    std::shared_ptr<framework::detail::AppCore> core_;
    std::shared_ptr<ResourceTable> table_ = std::make_shared<ResourceTable>();
    std::unique_ptr<shell::UpdaterPlugin> updater_;
    std::unique_ptr<shell::ResourcesPlugin> resources_;
};

TEST(ResourceTable, IdsCountUpAndAreNeverReused) {
    ResourceTable table;
    const auto first = table.add(make_update("https://127.0.0.1/a"));
    const auto second = table.add(make_update("https://127.0.0.1/b"));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_TRUE(table.close(second));
    EXPECT_EQ(table.add(make_update("https://127.0.0.1/c")), 3u);
    EXPECT_EQ(table.find(first)->download_url(), "https://127.0.0.1/a");
    EXPECT_EQ(table.find(second), nullptr);
    EXPECT_EQ(table.find(0), nullptr);
}

TEST(ResourceTable, AReleaseInUseOutlivesItsClose) {
    ResourceTable table;
    const auto rid = table.add(make_update("https://127.0.0.1/a"));
    auto held = table.find(rid);
    EXPECT_TRUE(table.close(rid));
    EXPECT_FALSE(table.close(rid));
    EXPECT_EQ(held->version(), "2.0.0");
    EXPECT_EQ(table.size(), 0u);
}

TEST_F(UpdaterPluginTest, UnknownOperationsAreNotTheirs) {
    make_plugins({});
    auto box = std::make_shared<AnswerBox>();
    framework::Command command("updater:nope", nlohmann::json::object(), std::nullopt,
                               framework::Responder(std::make_unique<BoxPort>(box)),
                               framework::AppHandle(core_), core_->generation());
    EXPECT_FALSE(updater_->handle("nope", command));
    EXPECT_FALSE(resources_->handle("check", command));
    EXPECT_FALSE(box->answer.has_value());
}

TEST_F(UpdaterPluginTest, BadRidArgumentsAreRefused) {
    make_plugins({});
    table_->add(make_update("https://127.0.0.1/a"));
    struct Case {
        nlohmann::json args;
        std::string missing_or_wrong;
    };
    const Case cases[] = {
        {nlohmann::json::object(), "expects a rid"},
        {{{"rid", nullptr}}, "expects the rid as an unsigned integer"},
        {{{"rid", "1"}}, "expects the rid as an unsigned integer"},
        {{{"rid", -1}}, "expects the rid as an unsigned integer"},
        {{{"rid", 1.5}}, "expects the rid as an unsigned integer"},
        {{{"rid", {1}}}, "expects the rid as an unsigned integer"},
    };
    for (const auto& c : cases) {
        for (auto [plugin, operation] :
             {std::pair<framework::Plugin*, std::string_view>{resources_.get(), "close"},
              {updater_.get(), "download_and_install"}}) {
            const Answer answer = call(*plugin, operation, c.args);
            EXPECT_FALSE(answer.ok) << c.args.dump();
            EXPECT_EQ(answer.text, std::string(plugin->name()) + ":" + std::string(operation) +
                                       " " + c.missing_or_wrong)
                << c.args.dump();
        }
    }
    EXPECT_EQ(table_->size(), 1u) << "a refused close closes nothing";
}

TEST_F(UpdaterPluginTest, CloseWorksOnceThenTheIdIsUnknown) {
    make_plugins({});
    const auto rid = table_->add(make_update("https://127.0.0.1/a"));
    const Answer first = call(*resources_, "close", {{"rid", rid}});
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.text, "null");
    const Answer second = call(*resources_, "close", {{"rid", rid}});
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.text, "the resource id 1 is not open");
}

TEST_F(UpdaterPluginTest, DownloadOfAnUnknownOrClosedIdIsRefused) {
    make_plugins({});
    const auto rid = table_->add(make_update("https://127.0.0.1/a"));
    ASSERT_TRUE(table_->close(rid));
    for (std::uint64_t asked : {rid, std::uint64_t{99}}) {
        const Answer answer = call(*updater_, "download_and_install",
                                   {{"rid", asked}, {"channel", {{"__channel__", 5 + asked}}}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "the resource id " + std::to_string(asked) + " is not open");
    }
}

TEST_F(UpdaterPluginTest, DownloadWithoutAChannelIsRefused) {
    make_plugins({});
    const auto rid = table_->add(make_update("https://127.0.0.1/a"));
    const Answer missing = call(*updater_, "download_and_install", {{"rid", rid}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "missing channel channel");
    const Answer wrong = call(*updater_, "download_and_install", {{"rid", rid}, {"channel", 3}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.text, "invalid type: expected a channel");
}

TEST_F(UpdaterPluginTest, DownloadFailsWithTheUpdatersOwnText) {
    make_plugins({});
    auto update = make_update("http://127.0.0.1:" + std::to_string(closed_port()) + "/talvik");
    const auto expected = updater::download_and_install(*update, {});
    ASSERT_FALSE(expected);
    const auto rid = table_->add(update);
    const Answer answer =
        call(*updater_, "download_and_install", {{"rid", rid}, {"channel", {{"__channel__", 1u}}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, expected.error().message);
    EXPECT_NE(table_->find(rid), nullptr) << "the page closes the handle itself";
}

TEST_F(UpdaterPluginTest, CheckFailuresCarryTheUpdatersOwnText) {
    const std::string port = std::to_string(closed_port());
    for (const std::string& endpoint : {"http://127.0.0.1:" + port + "/talvik/latest.json",
                                        "https://127.0.0.1:" + port + "/talvik/latest.json"}) {
        updater::UpdaterConfig config;
        config.endpoint = endpoint;
        const auto expected = updater::check(config, "1.0.0");
        ASSERT_FALSE(expected) << endpoint;
        make_plugins(config);
        const Answer answer = call(*updater_, "check", nlohmann::json::object());
        EXPECT_FALSE(answer.ok) << endpoint;
        // libcurl's own detail may differ between two attempts (its elapsed milliseconds); the
        // category phrase in front is what the page sorts by.
        const std::string& text = expected.error().message;
        EXPECT_TRUE(answer.text.starts_with(text.substr(0, text.find(':'))))
            << answer.text << " vs " << text;
    }
    EXPECT_EQ(table_->size(), 0u);
}

TEST_F(UpdaterPluginTest, ACheckInFlightIsStoppedWhenThePluginGoes) {
    SilentListener listener;
    updater::UpdaterConfig config;
    config.endpoint =
        "https://127.0.0.1:" + std::to_string(listener.port()) + "/talvik/latest.json";
    make_plugins(config);
    auto box = std::make_shared<AnswerBox>();
    {
        framework::Command command("updater:check", nlohmann::json::object(), std::nullopt,
                                   framework::Responder(std::make_unique<BoxPort>(box)),
                                   framework::AppHandle(core_), core_->generation());
        ASSERT_TRUE(updater_->handle("check", command));
    }
    updater_.reset();
    ASSERT_TRUE(box->answer.has_value()) << "the thread was joined with its answer given";
    EXPECT_FALSE(box->answer->ok);
    EXPECT_EQ(box->answer->text, updater::cancelled_error().message);
}

}  // namespace

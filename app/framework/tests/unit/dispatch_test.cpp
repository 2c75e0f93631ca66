#include "framework/dispatch.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/app_core.hpp"
#include "framework/command.hpp"

namespace {

using namespace talvik::framework;
using talvik::framework::detail::AppCore;
using talvik::framework::detail::dispatch_call;
using talvik::framework::detail::IncomingCall;

struct Answer {
    bool ok;
    std::string text;
};

struct Log {
    std::mutex mutex;
    std::vector<Answer> answers;
};

class RecordingPort final : public detail::ReplyPort {
  public:
    explicit RecordingPort(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void answer(bool ok, std::string text) override {
        std::lock_guard lock(log_->mutex);
        log_->answers.push_back({ok, std::move(text)});
    }

  private:
    std::shared_ptr<Log> log_;
};

class EchoPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "echo"; }
    bool handle(std::string_view operation, Command& command) override {
        if (operation == "back") {
            command.resolve(command.args());
            return true;
        }
        return false;
    }
};

class Dispatch : public ::testing::Test {
  protected:
    Dispatch() {
        AppOptions options;
        options.permissions.allowed["echo:back"] = {Grant{{"main"}, {}, true, {}}};
        options.permissions.allowed["echo:missing"] = {Grant{{"main"}, {}, true, {}}};
        options.permissions.allowed["nobody:here"] = {Grant{{"main"}, {}, true, {}}};
        core = std::make_shared<AppCore>(std::move(options), io.get_executor());
        EXPECT_TRUE(core->add_plugin(std::make_shared<EchoPlugin>()));
    }
    ~Dispatch() override { core->shut_down(); }

    Answer call(std::string name, std::optional<std::string> body,
                std::optional<std::string> bytes = {},
                Caller caller = {"main", "main", "app://localhost/index.html", true}) {
        auto log = std::make_shared<Log>();
        {
            std::optional<talvik::SecretString> text;
            if (body) text.emplace(*body);
            IncomingCall incoming{std::move(name), std::move(text), std::move(bytes), 0,
                                  std::move(caller)};
            dispatch_call(core, std::move(incoming),
                          Responder(std::make_unique<RecordingPort>(log)));
        }
        EXPECT_EQ(log->answers.size(), 1u) << "exactly one answer";
        return log->answers.empty() ? Answer{false, "<none>"} : log->answers.front();
    }

    asio::io_context io;
    std::shared_ptr<AppCore> core;
};

TEST_F(Dispatch, UnknownCommandsAreRejectedWithTheirName) {
    auto answer = call("list_hosts", "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Command list_hosts not found");

    core->command_handler = [](Command& command) {
        if (command.name() != "list_hosts") {
            return false;
        }
        command.resolve(nlohmann::json::array());
        return true;
    };
    EXPECT_EQ(call("list_hosts", "{}").text, "[]");
    EXPECT_EQ(call("List_Hosts", "{}").text, "Command List_Hosts not found");
}

TEST_F(Dispatch, HandlersThatThrowOrForgetStillAnswerOnce) {
    core->command_handler = [](Command& command) -> bool {
        if (command.name() == "throws") {
            throw std::runtime_error("boom");
        }
        if (command.name() == "forgets") {
            return true;
        }
        if (command.name() == "answers_then_throws") {
            command.resolve(1);
            throw std::runtime_error("late");
        }
        return false;
    };
    EXPECT_EQ(call("throws", "{}").text, "command failed with an exception");
    EXPECT_EQ(call("forgets", "{}").text, "command ended without an answer");
    auto answered = call("answers_then_throws", "{}");
    EXPECT_TRUE(answered.ok);
    EXPECT_EQ(answered.text, "1");
}

TEST_F(Dispatch, BodiesMustBeObjectsOrBase64) {
    core->command_handler = [](Command& command) {
        command.resolve(nlohmann::json{{"bytes", command.has_bytes()},
                                       {"size", command.bytes().size()},
                                       {"args", command.args()}});
        return true;
    };
    EXPECT_EQ(call("c", R"({"a":[1,2]})").text, R"({"args":{"a":[1,2]},"bytes":false,"size":0})");
    EXPECT_EQ(call("c", std::nullopt, "AAEC").text, R"({"args":{},"bytes":true,"size":3})");
    for (const char* bad : {"[1]", "5", "\"text\"", "{", "", "null"}) {
        EXPECT_EQ(call("c", bad).text, "invalid command body") << bad;
    }
    EXPECT_EQ(call("c", std::nullopt, "not base64!").text, "invalid command body");
}

TEST_F(Dispatch, OperationsGoThroughTheAccessList) {
    auto echoed = call("echo:back", R"({"x":1})");
    EXPECT_TRUE(echoed.ok);
    EXPECT_EQ(echoed.text, R"({"x":1})");

    EXPECT_EQ(call("echo:other", "{}").text, "echo:other not allowed");
    EXPECT_EQ(call("echo:back", "{}", std::nullopt, {"second", "second", "", true}).text,
              "echo:back not allowed");
    EXPECT_EQ(call("echo:missing", "{}").text, "echo:missing not found");
    EXPECT_EQ(call("nobody:here", "{}").text, "nobody:here not found");
}

TEST_F(Dispatch, AppCommandsSkipTheListUnlessAskedTo) {
    core->command_handler = [](Command& command) {
        command.resolve(true);
        return true;
    };
    EXPECT_TRUE(call("anything", "{}").ok);
}

TEST_F(Dispatch, ChannelsAreBoundOncePerPage) {
    std::vector<std::string> errors;
    std::vector<std::uint64_t> ids;
    std::vector<Channel> kept;
    core->command_handler = [&](Command& command) {
        auto channel = command.take_channel("channel");
        if (channel) {
            ids.push_back(channel->id());
            kept.push_back(std::move(*channel));
        } else {
            errors.push_back(channel.error());
        }
        command.resolve(nullptr);
        return true;
    };
    call("c", R"({"channel":{"__channel__":3}})");
    call("c", R"({"channel":{"__channel__":3}})");
    call("c", R"({})");
    call("c", R"({"channel":3})");
    call("c", R"({"channel":{"__channel__":-1}})");
    call("c", R"({"channel":{"__channel__":4,"extra":1}})");
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "the channel is already in use", "missing channel channel",
                          "invalid type: expected a channel", "invalid type: expected a channel",
                          "invalid type: expected a channel"}));
    // A new page: the old channel fails; its id may be reused.
    core->page_replaced();
    EXPECT_FALSE(kept[0].is_open());
    errors.clear();
    call("c", R"({"channel":{"__channel__":3}})");
    EXPECT_EQ(errors, (std::vector<std::string>{"the page that made the channel has gone"}));
}

}  // namespace

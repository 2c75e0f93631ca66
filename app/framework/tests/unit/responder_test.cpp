#include "framework/responder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using talvik::framework::Responder;
using talvik::framework::detail::ReplyPort;

struct Answer {
    bool ok;
    std::string text;
};

struct Log {
    std::mutex mutex;
    std::vector<Answer> answers;
};

class RecordingPort final : public ReplyPort {
  public:
    explicit RecordingPort(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void answer(bool ok, std::string text) override {
        std::lock_guard lock(log_->mutex);
        log_->answers.push_back({ok, std::move(text)});
    }

  private:
    std::shared_ptr<Log> log_;
};

Responder make(const std::shared_ptr<Log>& log) {
    return Responder(std::make_unique<RecordingPort>(log));
}

TEST(Responder, FirstAnswerWinsAndLaterOnesAreIgnored) {
    auto log = std::make_shared<Log>();
    {
        Responder responder = make(log);
        responder.resolve(nlohmann::json{{"a", 1}});
        responder.reject("too late");
        responder.resolve(2);
        EXPECT_TRUE(responder.answered());
    }
    ASSERT_EQ(log->answers.size(), 1u);
    EXPECT_TRUE(log->answers[0].ok);
    EXPECT_EQ(log->answers[0].text, R"({"a":1})");
}

TEST(Responder, UnansweredCallIsRejectedWhenTheLastCopyGoes) {
    auto log = std::make_shared<Log>();
    {
        Responder first = make(log);
        Responder second = first;
        Responder moved = std::move(first);
        { Responder dropped = second; }
        EXPECT_TRUE(log->answers.empty());
    }
    ASSERT_EQ(log->answers.size(), 1u);
    EXPECT_FALSE(log->answers[0].ok);
    EXPECT_EQ(log->answers[0].text, "command ended without an answer");
}

TEST(Responder, RacingAnswersFromManyThreadsGiveOne) {
    auto log = std::make_shared<Log>();
    {
        Responder responder = make(log);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([responder, i] { responder.reject(std::to_string(i)); });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    EXPECT_EQ(log->answers.size(), 1u);
}

TEST(Responder, ResolveJsonChecksTheText) {
    auto log = std::make_shared<Log>();
    make(log).resolve_json(R"({"hosts":[]})");
    make(log).resolve_json("{not json");
    make(log).resolve_json("");
    ASSERT_EQ(log->answers.size(), 3u);
    EXPECT_TRUE(log->answers[0].ok);
    EXPECT_EQ(log->answers[0].text, R"({"hosts":[]})");
    for (int i : {1, 2}) {
        EXPECT_FALSE(log->answers[i].ok);
        EXPECT_EQ(log->answers[i].text, "command produced an invalid result");
    }
}

TEST(Responder, InvalidUtf8InAResultIsReplacedNotThrown) {
    auto log = std::make_shared<Log>();
    make(log).resolve(
        std::string("a\xff"
                    "b"));
    ASSERT_EQ(log->answers.size(), 1u);
    EXPECT_TRUE(log->answers[0].ok);
    EXPECT_EQ(log->answers[0].text,
              "\"a\xEF\xBF\xBD"
              "b\"");
}

}  // namespace

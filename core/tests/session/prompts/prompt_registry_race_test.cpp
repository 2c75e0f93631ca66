/*
 * Stress-tests one prompt registry with coroutines on a four-thread pool and four plain threads.
 * Each prompt travels as an event through a bounded queue to the interface thread, which copies
 * its identifier into two IdQueues, one per answering thread. The answers go back through the
 * registry to the waiting coroutine. Askers record outcomes under one mutex, while the other
 * threads write to containers of their own that are read only after every thread and the pool are
 * joined.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "prompt_test_support.hpp"
#include "runtime/worker_pool.hpp"
#include "session/prompts/prompt_registry.hpp"

namespace talvik::session {
namespace {

using namespace std::chrono_literals;
using testing::WatchedSecret;

// Identifiers handed from the thread that plays the interface to one answering thread.
class IdQueue {
  public:
    void push(std::string id) {
        {
            std::lock_guard lock(mutex_);
            ids_.push_back(std::move(id));
        }
        ready_.notify_one();
    }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so a pop() that has just found its condition false cannot miss
            // the wake-up.
            finished_ = true;
        }
        ready_.notify_all();
    }
    // Nothing once finished and drained.
    std::optional<std::string> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return finished_ || !ids_.empty(); });
        // Identifiers still queued when finish() is called are handed out first; only an empty
        // queue ends the consumer.
        if (ids_.empty()) {
            return std::nullopt;
        }
        std::string id = std::move(ids_.front());
        ids_.pop_front();
        return id;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> ids_;
    bool finished_ = false;
};

struct AnswerRecord {
    std::string id;
    std::string text;
    bool delivered = false;
    // Starts true so that a delivered answer, whose wipe is never checked, passes the final check.
    bool wiped_when_refused = true;
};

// Many prompts of one session are asked at once on a worker pool while two threads answer every
// prompt (so two answers race for each), a third keeps cancelling everything, and the deadline
// may strike too. Whatever wins, each prompt must end exactly once: at most one answer per
// prompt is delivered, every delivered answer reaches its asker, and every refused secret is
// wiped.
void race_prompts(std::chrono::steady_clock::duration limit) {
    constexpr int prompt_count = 300;
    runtime::WorkerPool pool(4);
    auto registry = new_prompt_registry(limit);
    auto queue = runtime::make_bounded_queue<SessionEvent>(64);

    std::mutex results_mutex;
    std::multiset<std::string> received;
    int cancelled = 0;
    std::atomic<int> finished{0};

    // The coroutines use this closure and the locals it captures by reference, so all of them must
    // outlive the pool's work.
    auto ask = [&](EventSender events) -> asio::awaitable<void> {
        auto secret =
            co_await await_ssh_prompt(*registry, events, PromptKind::password, "密码", "srv1", 22);
        {
            // Locked only after the await, so no coroutine is suspended while it holds the mutex.
            std::lock_guard lock(results_mutex);
            if (secret) {
                received.insert(std::string(secret->view()));
            } else {
                EXPECT_EQ(secret.error().kind(), SessionErrorKind::PromptCancelled);
                ++cancelled;
            }
        }
        finished.fetch_add(1);
    };
    for (int i = 0; i < prompt_count; ++i) {
        // Each asker gets its own copy of the sender. The original is dropped right after the
        // loop, since the queue could not report closed while it lived.
        asio::co_spawn(pool.executor(), ask(queue.sender), asio::detached);
    }
    { auto spent = std::move(queue.sender); }

    IdQueue to_first;
    IdQueue to_second;
    std::vector<std::string> ids;
    std::thread interface([&] {
        // Ends when every asker is done and dropped its sender: the queue reports closed.
        const auto give_up = std::chrono::steady_clock::now() + testing::deadlock_guard;
        // Giving up also leads to the finish() calls below, so the answering threads are not left
        // waiting in pop().
        while (std::chrono::steady_clock::now() < give_up) {
            auto event = queue.receiver.try_receive();
            if (!event) {
                if (event.error() == runtime::ReceiveError::closed) {
                    break;
                }
                std::this_thread::yield();
                continue;
            }
            const auto& prompt = std::get<SessionEvent::Prompt>(event->value).prompt;
            ids.push_back(prompt.prompt_id);
            to_first.push(prompt.prompt_id);
            to_second.push(prompt.prompt_id);
        }
        to_first.finish();
        to_second.finish();
    });

    std::atomic<bool> stop_cancelling{false};
    std::thread canceller([&] {
        while (!stop_cancelling.load()) {
            std::this_thread::sleep_for(200us);
            registry->cancel_pending_prompts();
        }
    });

    auto answer_all = [&](IdQueue& ids_in, std::string_view who, std::vector<AnswerRecord>& out) {
        while (auto id = ids_in.pop()) {
            // The text names prompt and thread, as in "prompt-7/first/a secret long enough to
            // allocate", so the final comparison shows whose answer arrived.
            AnswerRecord record{*id,
                                *id + "/" + std::string(who) + "/a secret long enough to allocate"};
            WatchedSecret secret(record.text);
            record.delivered = registry->answer_prompt(*id, std::move(secret.answer));
            if (!record.delivered) {
                record.wiped_when_refused = secret.wiped();
            }
            out.push_back(std::move(record));
        }
    };
    std::vector<AnswerRecord> first_answers;
    std::vector<AnswerRecord> second_answers;
    std::thread first([&] { answer_all(to_first, "first", first_answers); });
    std::thread second([&] { answer_all(to_second, "second", second_answers); });

    // The interface thread ends first because it finishes both IdQueues, and the canceller runs
    // until the last answer has been tried.
    interface.join();
    first.join();
    second.join();
    stop_cancelling.store(true);
    canceller.join();
    pool.join();

    ASSERT_EQ(finished.load(), prompt_count);
    std::set<std::string> expected_ids;
    for (int i = 1; i <= prompt_count; ++i) {
        expected_ids.insert("prompt-" + std::to_string(i));
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected_ids);
    // The set hides repeats: 301 identifiers with one seen twice would pass the check above but
    // fail this one.
    EXPECT_EQ(ids.size(), expected_ids.size());

    std::map<std::string, int> deliveries_per_id;
    std::multiset<std::string> delivered;
    for (const auto* answers : {&first_answers, &second_answers}) {
        for (const auto& record : *answers) {
            if (record.delivered) {
                ++deliveries_per_id[record.id];
                delivered.insert(record.text);
            }
            EXPECT_TRUE(record.wiped_when_refused) << record.text;
        }
    }
    for (const auto& [id, count] : deliveries_per_id) {
        EXPECT_EQ(count, 1) << id;
    }
    // An answer reported as delivered whose asker saw a cancellation would be in delivered only,
    // and fail here.
    EXPECT_EQ(received, delivered);
    EXPECT_EQ(static_cast<int>(received.size()) + cancelled, prompt_count);
    EXPECT_EQ(registry->pending_count(), 0u);
}

TEST(PromptRegistryRaces, AnswersRacingEachOtherAndCancellation) {
    race_prompts(prompt_answer_limit);
}

TEST(PromptRegistryRaces, AnswersRacingTheDeadlineAndCancellation) {
    // The canceller sleeps at least 200us per pass, so about five passes at most fit into one
    // limit and expiry competes with both cancellation and answers.
    race_prompts(1ms);
}

}  // namespace
}  // namespace talvik::session

/*
 * Checks the registry's rules one at a time, with coroutines on an io_context in place of threads.
 * A typical test spawns one coroutine that asks and one that plays the interface, runs the loop,
 * and then reads both results from futures. The prompt travels to the interface through the event
 * queue, and the answer returns through the registry under the prompt's identifier. Many tests end
 * by checking that nothing is left pending, or that a refused secret was wiped.
 */
#include "session/prompts/prompt_registry.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "prompt_test_support.hpp"
#include "runtime/timeout.hpp"

namespace talvik::session {
namespace {

using namespace std::chrono_literals;
using testing::result_of;
using testing::run;
using testing::spawn;
using testing::WatchedSecret;
using Inbox = runtime::Receiver<SessionEvent>;

constexpr std::string_view cancelled_text = "prompt cancelled or timed out";

// Compares the text as well as the kind, so a changed message fails these tests too.
bool is_prompt_cancelled(const SessionError& error) {
    return error.kind() == SessionErrorKind::PromptCancelled &&
           session_error_text(error) == cancelled_text;
}

// The prompt of the next event, which must be a prompt event.
asio::awaitable<SessionPrompt> next_prompt(Inbox& inbox) {
    auto event = co_await inbox.receive();
    if (!event) {
        // The ASSERT macros contain a plain return, which a coroutine does not allow. The failure
        // is recorded here and an empty prompt lets the caller carry on.
        ADD_FAILURE() << "event queue ended";
        co_return SessionPrompt{};
    }
    const auto* prompt = std::get_if<SessionEvent::Prompt>(&event->value);
    EXPECT_NE(prompt, nullptr) << "not a prompt event";
    co_return prompt != nullptr ? prompt->prompt : SessionPrompt{};
}

// Plays the interface: takes count prompt events in turn and answers each as answer_for says,
// checking that the answer was delivered. Returns the prompts as they arrived.
asio::awaitable<std::vector<SessionPrompt>> answer_prompts(
    Inbox& inbox, PromptRegistry& registry, std::size_t count,
    std::function<PromptAnswer(const SessionPrompt&)> answer_for) {
    // answer_for is held by value in the coroutine frame, so a temporary lambda may be passed. The
    // inbox and the registry are references and must outlive the run. If fewer than count prompts
    // arrive while the queue stays open, the coroutine keeps waiting.
    std::vector<SessionPrompt> seen;
    for (std::size_t i = 0; i < count; ++i) {
        seen.push_back(co_await next_prompt(inbox));
        EXPECT_TRUE(registry.answer_prompt(seen.back().prompt_id, answer_for(seen.back())));
    }
    co_return seen;
}

// Suspends only the calling coroutine; the loop goes on serving the others, which a blocking sleep
// would prevent.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// An error becomes its text in angle brackets, such as "<prompt cancelled or timed out>", so one
// string comparison covers both outcomes and a mismatch shows the cause.
std::string secret_text(const Result<SecretString, SessionError>& secret) {
    return secret ? std::string(secret->view()) : "<" + session_error_text(secret.error()) + ">";
}

// googletest builds a new fixture object for every test, so each starts with an empty queue and a
// registry whose first prompt is "prompt-1".
class PromptRegistryTest : public ::testing::Test {
  protected:
    asio::io_context io;
    runtime::BoundedQueue<SessionEvent> queue = runtime::make_bounded_queue<SessionEvent>(64);
    SharedPromptRegistry registry = new_prompt_registry();
};

TEST_F(PromptRegistryTest, IdentifiersCountFromOneInEveryRegistry) {
    auto other_session = new_prompt_registry();
    // The lambda is kept in a named variable because its coroutine reads the captures from the
    // closure, which must live until run(io) returns.
    auto asks = [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> results;
        auto trust = co_await registry->ask_prompt(
            queue.sender, first_seen_host_key_prompt("srv1", 2222, "ssh-ed25519", "SHA256:f"));
        // An ask that failed and an answer that declined both give "refused"; only an accepting
        // answer gives "trusted".
        results.push_back(trust && trust->accepts_host_key() ? "trusted" : "refused");
        for (auto kind : {PromptKind::password, PromptKind::keyboard_interactive}) {
            results.push_back(secret_text(
                co_await await_ssh_prompt(*registry, queue.sender, kind, "问题", "srv1", 2222)));
        }
        results.push_back(secret_text(co_await await_ssh_prompt(
            *other_session, queue.sender, PromptKind::passphrase, "口令", "srv2", 22)));
        co_return results;
    };
    // Counts the host key prompt too, although its answer carries no text, so the first secret is
    // "answer-2".
    std::size_t answered = 0;
    auto answer_for = [&](const SessionPrompt& prompt) {
        ++answered;
        return prompt.kind == PromptKind::host_key
                   ? PromptAnswer::host_key_decision(true)
                   : PromptAnswer::secret(SecretString("answer-" + std::to_string(answered)));
    };
    auto results = spawn(io, asks());
    // The fourth prompt belongs to the other session and goes to that registry.
    auto interface_task = [&]() -> asio::awaitable<std::vector<SessionPrompt>> {
        auto seen = co_await answer_prompts(queue.receiver, *registry, 3, answer_for);
        auto rest = co_await answer_prompts(queue.receiver, *other_session, 1, answer_for);
        seen.push_back(rest.front());
        co_return seen;
    };
    auto interface = spawn(io, interface_task());
    run(io);

    EXPECT_EQ(result_of(results),
              (std::vector<std::string>{"trusted", "answer-2", "answer-3", "answer-4"}));
    const auto seen = result_of(interface);
    ASSERT_EQ(seen.size(), 4u);
    // The expected prompt is built with the same arguments as the one asked; the identifier is the
    // part the registry adds, so it is filled in by hand.
    SessionPrompt expected_host_key =
        first_seen_host_key_prompt("srv1", 2222, "ssh-ed25519", "SHA256:f");
    expected_host_key.prompt_id = "prompt-1";
    EXPECT_EQ(seen[0], expected_host_key);
    SessionPrompt expected_password = secret_prompt(PromptKind::password, "问题", "srv1", 2222);
    expected_password.prompt_id = "prompt-2";
    EXPECT_EQ(seen[1], expected_password);
    EXPECT_EQ(seen[2].prompt_id, "prompt-3");
    EXPECT_EQ(seen[2].kind, PromptKind::keyboard_interactive);
    SessionPrompt expected_other = secret_prompt(PromptKind::passphrase, "口令", "srv2", 22);
    // "prompt-1" again, although this was the fourth prompt in the shared queue: the count belongs
    // to the registry, not to the queue.
    expected_other.prompt_id = "prompt-1";
    EXPECT_EQ(seen[3], expected_other);
    EXPECT_EQ(registry->pending_count(), 0u);
}

TEST_F(PromptRegistryTest, AnAnswerIsDeliveredOnlyOnce) {
    auto asked = spawn(
        io, await_ssh_prompt(*registry, queue.sender, PromptKind::password, "密码", "srv1", 22));
    auto second_answer_task = [&]() -> asio::awaitable<bool> {
        const SessionPrompt prompt = co_await next_prompt(queue.receiver);
        // Nothing is awaited between the two answers, so the first must use up the prompt at once
        // and not when the asker later takes it.
        auto first = answer_ssh_prompt(*registry, prompt.prompt_id,
                                       PromptAnswer::secret(SecretString("hunter2")));
        EXPECT_TRUE(first.has_value());
        WatchedSecret again("a second, longer secret that must not linger in memory");
        auto second = answer_ssh_prompt(*registry, prompt.prompt_id, std::move(again.answer));
        EXPECT_FALSE(second.has_value());
        // error() may be read only when there is no value, hence the test of second in front of
        // it.
        EXPECT_TRUE(!second && is_prompt_cancelled(second.error()));
        co_return again.wiped();
    };
    auto second_answer = spawn(io, second_answer_task());
    run(io);
    EXPECT_EQ(secret_text(result_of(asked)), "hunter2");
    EXPECT_TRUE(result_of(second_answer)) << "the refused secret was not wiped";
}

TEST_F(PromptRegistryTest, AnswersForPromptsThatDoNotWaitAreRefusedAndWiped) {
    // One prompt waits, so the refusals below are not merely an empty registry's.
    auto asked = spawn(
        io, await_ssh_prompt(*registry, queue.sender, PromptKind::password, "密码", "srv1", 22));
    auto interface_task = [&]() -> asio::awaitable<void> {
        const SessionPrompt prompt = co_await next_prompt(queue.receiver);
        EXPECT_EQ(prompt.prompt_id, "prompt-1");
        // "" is the changed-key notice's identifier, which is never registered.
        for (std::string_view id : {"", "prompt-2", "prompt-0", "prompt-01", "PROMPT-1", "1"}) {
            // Most of these identifiers are near misses of the waiting "prompt-1". Leading zeros,
            // letter case and a bare number must not match, so the lookup has to compare the exact
            // text.
            WatchedSecret secret("a secret for a prompt that is not there");
            auto refused = answer_ssh_prompt(*registry, id, std::move(secret.answer));
            EXPECT_TRUE(!refused && is_prompt_cancelled(refused.error())) << id;
            EXPECT_TRUE(secret.wiped()) << id;
            EXPECT_FALSE(answer_ssh_prompt(*registry, id, PromptAnswer::host_key_decision(true))
                             .has_value());
        }
        // After twelve refusals, two for each of the six identifiers, the real prompt must still
        // be waiting and take its answer.
        EXPECT_TRUE(registry->answer_prompt("prompt-1", PromptAnswer::secret(SecretString("ok"))));
    };
    auto interface = spawn(io, interface_task());
    run(io);
    result_of(interface);
    EXPECT_EQ(secret_text(result_of(asked)), "ok");
}

TEST_F(PromptRegistryTest, AHostKeyDecisionForASecretPromptIsConsumedAndFailsTheAsk) {
    auto asked = spawn(
        io, await_ssh_prompt(*registry, queue.sender, PromptKind::password, "密码", "srv1", 22));
    // answer_prompts expects the answer to be delivered, so the registry itself accepts the wrong
    // type. The mismatch surfaces at the asker, where await_ssh_prompt turns it into
    // PromptCancelled, and the user gets no second try at this prompt.
    auto interface = spawn(io, answer_prompts(queue.receiver, *registry, 1, [](const auto&) {
                               return PromptAnswer::host_key_decision(true);
                           }));
    run(io);
    auto secret = result_of(asked);
    ASSERT_FALSE(secret.has_value());
    EXPECT_TRUE(is_prompt_cancelled(secret.error()));
    result_of(interface);
    EXPECT_EQ(registry->pending_count(), 0u);
}

TEST_F(PromptRegistryTest, ASecretForAHostKeyPromptIsDeliveredAndMeansRefusal) {
    // Calls ask_prompt directly, which hands back the answer as given. Unlike the secret case
    // above there is no error, so callers must check accepts_host_key() and not just that an
    // answer came.
    auto asked =
        spawn(io, registry->ask_prompt(
                      queue.sender, first_seen_host_key_prompt("srv1", 22, "ssh-rsa", "SHA256:k")));
    auto interface = spawn(io, answer_prompts(queue.receiver, *registry, 1, [](const auto&) {
                               return PromptAnswer::secret(SecretString("not a decision"));
                           }));
    run(io);
    auto answer = result_of(asked);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_secret());
    EXPECT_FALSE(answer->accepts_host_key());
    result_of(interface);
}

TEST(PromptAnswer, OnlyAnAcceptingDecisionTrustsAHostKey) {
    EXPECT_TRUE(PromptAnswer::host_key_decision(true).accepts_host_key());
    EXPECT_FALSE(PromptAnswer::host_key_decision(false).accepts_host_key());
    // Text never counts as consent, not even "yes"; only a decision object made with true does.
    EXPECT_FALSE(PromptAnswer::secret(SecretString("yes")).accepts_host_key());
}

TEST_F(PromptRegistryTest, PendingPromptKindFollowsThePromptsLife) {
    auto asked = spawn(
        io, await_ssh_prompt(*registry, queue.sender, PromptKind::passphrase, "口令", "srv1", 22));
    auto interface_task = [&]() -> asio::awaitable<void> {
        const SessionPrompt prompt = co_await next_prompt(queue.receiver);
        EXPECT_EQ(registry->pending_prompt_kind(prompt.prompt_id), PromptKind::passphrase);
        EXPECT_EQ(registry->pending_prompt_kind("prompt-2"), std::nullopt);
        EXPECT_EQ(registry->pending_prompt_kind(""), std::nullopt);
        EXPECT_TRUE(
            registry->answer_prompt(prompt.prompt_id, PromptAnswer::secret(SecretString("pass"))));
        // The kind is gone as soon as answer_prompt returns, with no await in between that would
        // let the asker resume first.
        EXPECT_EQ(registry->pending_prompt_kind(prompt.prompt_id), std::nullopt);
    };
    auto interface = spawn(io, interface_task());
    run(io);
    result_of(interface);
    EXPECT_EQ(secret_text(result_of(asked)), "pass");
}

TEST_F(PromptRegistryTest, AnUnansweredPromptExpiresAndALateAnswerIsRefused) {
    auto short_wait = new_prompt_registry(20ms);
    auto asked = spawn(
        io, await_ssh_prompt(*short_wait, queue.sender, PromptKind::password, "密码", "srv1", 22));
    // Takes the event but never answers it, so only the 20ms limit can end the ask. It also keeps
    // the identifier for the late answer below.
    auto seen = spawn(io, next_prompt(queue.receiver));
    run(io);
    auto secret = result_of(asked);
    ASSERT_FALSE(secret.has_value());
    EXPECT_TRUE(is_prompt_cancelled(secret.error()));
    EXPECT_EQ(short_wait->pending_count(), 0u);

    WatchedSecret late("too late");
    EXPECT_FALSE(answer_ssh_prompt(*short_wait, result_of(seen).prompt_id, std::move(late.answer))
                     .has_value());
    EXPECT_TRUE(late.wiped());
}

TEST_F(PromptRegistryTest, TheWaitIsCountedFromWhenTheEventWasQueued) {
    // The event queue is full, so the prompt waits for room far longer than the answer limit;
    // the user's time only starts once the prompt is in the queue.
    constexpr auto limit = 500ms;
    // With room for one event, the State event fills the queue and the prompt's send has to wait.
    auto full = runtime::make_bounded_queue<SessionEvent>(1);
    ASSERT_TRUE(full.sender.try_send(SessionEvent{SessionEvent::State{}}).has_value());
    auto limited = new_prompt_registry(limit);
    auto asked = spawn(
        io, await_ssh_prompt(*limited, full.sender, PromptKind::password, "密码", "srv1", 22));
    auto interface_task = [&]() -> asio::awaitable<void> {
        // The prompt is held back for 1000ms against a limit of 500ms. A clock started at the ask
        // would have run out halfway through this sleep, and the answer below would be refused.
        co_await sleep_for(2 * limit);
        auto state = co_await full.receiver.receive();
        // The State event has to come out first; taking it makes the room that lets the prompt in
        // and starts its limit.
        EXPECT_TRUE(state && std::holds_alternative<SessionEvent::State>(state->value));
        const SessionPrompt prompt = co_await next_prompt(full.receiver);
        EXPECT_TRUE(
            limited->answer_prompt(prompt.prompt_id, PromptAnswer::secret(SecretString("s"))));
    };
    auto interface = spawn(io, interface_task());
    run(io);
    result_of(interface);
    EXPECT_EQ(secret_text(result_of(asked)), "s");
}

TEST_F(PromptRegistryTest, AnAnswerGivenBeforeTheWaitStartsIsKept) {
    auto asked = spawn(
        io, await_ssh_prompt(*registry, queue.sender, PromptKind::password, "密码", "srv1", 22));
    // Step the loop only until the prompt is in the queue: the asking task has queued it but has
    // not resumed to start its wait.
    std::optional<SessionEvent> event;
    // Each pass looks at the queue before running at most one handler, so the loop stops at the
    // first step that makes the prompt visible. A full run(io) would let the asker go on to its
    // wait and miss the case. The bound of 100 steps turns a prompt that never comes into a failed
    // assertion.
    for (int step = 0; step < 100 && !event; ++step) {
        if (auto taken = queue.receiver.try_receive()) {
            event = std::move(*taken);
        } else {
            io.run_one_for(testing::deadlock_guard);
        }
    }
    ASSERT_TRUE(event.has_value());
    // The prompt must already be registered when its event becomes visible, and the registry must
    // keep the answer until the asker starts waiting. Otherwise a quick reply would be refused or
    // lost.
    EXPECT_TRUE(registry->answer_prompt("prompt-1", PromptAnswer::secret(SecretString("early"))));
    run(io);
    EXPECT_EQ(secret_text(result_of(asked)), "early");
}

TEST_F(PromptRegistryTest, AClosedEventQueueCancelsThePrompt) {
    { auto gone = std::move(queue.receiver); }
    // The receiver is already gone, so the event can never be delivered. The ask has to end by
    // itself and take back the prompt it registered.
    auto asked = spawn(
        io, await_ssh_prompt(*registry, queue.sender, PromptKind::password, "密码", "srv1", 22));
    run(io);
    auto secret = result_of(asked);
    ASSERT_FALSE(secret.has_value());
    EXPECT_TRUE(is_prompt_cancelled(secret.error()));
    EXPECT_EQ(registry->pending_count(), 0u);
}

TEST_F(PromptRegistryTest, CancellingWakesEveryWaiterWithPromptCancelled) {
    // The default limit of 120 seconds applies: only the cancellation can end these waits.
    std::vector<std::future<Result<SecretString, SessionError>>> secrets;
    for (auto kind : {PromptKind::password, PromptKind::passphrase}) {
        secrets.push_back(
            spawn(io, await_ssh_prompt(*registry, queue.sender, kind, "问题", "srv1", 22)));
    }
    // A third waiter that goes through ask_prompt, so cancellation is checked on both ways of
    // asking.
    auto host_key =
        spawn(io, registry->ask_prompt(
                      queue.sender, first_seen_host_key_prompt("srv1", 22, "ssh-rsa", "SHA256:k")));
    auto interface_task = [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i) {
            ids.push_back((co_await next_prompt(queue.receiver)).prompt_id);
        }
        // All three events have been received, so all three prompts are registered; cancelling
        // earlier could miss one that had not yet been asked.
        EXPECT_EQ(registry->pending_count(), 3u);
        registry->cancel_pending_prompts();
        // Cancelling empties the registry before it returns, without waiting for the askers to
        // resume.
        EXPECT_EQ(registry->pending_count(), 0u);
        co_return ids;
    };
    auto interface = spawn(io, interface_task());
    run(io);
    for (auto& secret : secrets) {
        auto result = result_of(secret);
        EXPECT_TRUE(!result && is_prompt_cancelled(result.error()));
    }
    auto decision = result_of(host_key);
    EXPECT_TRUE(!decision && is_prompt_cancelled(decision.error()));
    for (const auto& id : result_of(interface)) {
        // Identifiers of cancelled prompts stay dead: a late answer finds nothing and its secret
        // is wiped.
        WatchedSecret late("after the session closed");
        EXPECT_FALSE(answer_ssh_prompt(*registry, id, std::move(late.answer)).has_value()) << id;
        EXPECT_TRUE(late.wiped()) << id;
    }
}

TEST_F(PromptRegistryTest, AWaiterThatIsCancelledRemovesItsPrompt) {
    // The asking task gives up from outside (here: a limit on the whole ask) rather than
    // through the registry.
    auto asked = spawn(
        io, runtime::with_timeout(
                await_ssh_prompt(*registry, queue.sender, PromptKind::password, "密码", "srv1", 22),
                10ms));
    auto seen = spawn(io, next_prompt(queue.receiver));
    run(io);
    auto outcome = result_of(asked);
    // Two results are accepted: with_timeout reports its own expiry in the outer result, or the
    // ask inside it ends first and reports the cancellation in the inner one.
    EXPECT_TRUE(!outcome || (!*outcome && is_prompt_cancelled(outcome->error())));
    // The registry's own limit has not struck and nobody called cancel_pending_prompts(), so the
    // entry can only have been removed by the ask as it was abandoned.
    EXPECT_EQ(registry->pending_count(), 0u);
    EXPECT_FALSE(
        registry->answer_prompt(result_of(seen).prompt_id, PromptAnswer::host_key_decision(true)));
}

TEST_F(PromptRegistryTest, AWaiterTornDownWithItsLoopRemovesItsPrompt) {
    {
        // Lives in an inner block so that it is destroyed before the registry is checked.
        // Destroying the loop destroys the suspended coroutine without resuming it, so the prompt
        // must be removed by a destructor; code placed after the co_await would not run.
        asio::io_context doomed;
        auto asked = spawn(doomed, await_ssh_prompt(*registry, queue.sender, PromptKind::password,
                                                    "密码", "srv1", 22));
        // Runs one handler at a time until the event is queued, because the ask must be under way
        // but unanswered when the loop is destroyed.
        for (int step = 0; step < 100 && queue.receiver.size() == 0; ++step) {
            doomed.run_one_for(testing::deadlock_guard);
        }
        // Proves that the prompt was registered, without which the zero after the block would mean
        // nothing.
        ASSERT_EQ(registry->pending_count(), 1u);
        // The loop ends here with the ask still waiting.
    }
    EXPECT_EQ(registry->pending_count(), 0u);
    EXPECT_FALSE(registry->answer_prompt("prompt-1", PromptAnswer::host_key_decision(true)));
}

}  // namespace
}  // namespace talvik::session

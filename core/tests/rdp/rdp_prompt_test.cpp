/*
 * Feeds the wait of a prompt with prepared commands and checks what ends it and what is kept from
 * the commands passed over. run_prompt queues everything up front, may close the queue or raise
 * the shutdown flag, and only then starts the wait, so the outcome does not depend on when
 * commands arrive. Tests read the end first and look into the answer only where one is expected.
 */
#include "rdp/session/rdp_prompt.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <vector>

#include "rdp/session/rdp_blocking.hpp"

namespace talvik::rdp {
namespace {

using namespace std::chrono_literals;

// The wait fills held through a reference, apart from the outcome it returns.
struct PromptRun {
    PromptOutcome outcome;
    std::optional<RdpResizeCommand> held;
};

// Queues the commands, then runs the prompt's wait on them.
PromptRun run_prompt(PromptKind kind, std::vector<RdpCommand> commands, bool close_queue = false,
                     bool raise_flag = false, std::chrono::milliseconds limit = 10s) {
    asio::io_context io;
    auto [sender, receiver] = runtime::make_bounded_queue<RdpCommand>(rdp_command_queue_capacity);
    auto [flag, shutdown] = runtime::make_close_signal();
    for (RdpCommand& command : commands) EXPECT_TRUE(sender.try_send(std::move(command)));
    // Moving the sender into a local destroys it at the end of the block, so the queue is closed
    // before the wait begins.
    if (close_queue) {
        auto dropped = std::move(sender);
    }
    // Raised before the wait starts, so the flag and any queued answer are both ready at the first
    // look.
    if (raise_flag) (void)flag.raise();
    PromptRun run;
    run.outcome = block_on(io, await_prompt_answer(receiver, shutdown, kind, limit, run.held));
    return run;
}

RdpCommand key_press() {
    return RdpCommand{RdpInputCommand{RdpInputEvent{KeyInput{"KeyA", true}}}};
}

// The credentials answer is passed over although it accepts, because it belongs to the other kind
// of prompt. Of the two resizes only the later one, 1200 x 800, is held.
TEST(RdpPrompt, OnlyTheMatchingAnswerEndsTheWait) {
    PromptRun run = run_prompt(
        PromptKind::certificate,
        {key_press(), RdpCommand{RdpResizeCommand{1000, 700}},
         RdpCommand{RdpClipboardWriteCommand{"text"}}, RdpCommand{SendCtrlAltDelCommand{}},
         RdpCommand{RdpRespondAuthCommand{true, SecretString("x")}},
         RdpCommand{RdpResizeCommand{1200, 800}}, RdpCommand{RdpRespondCertificateCommand{true}}});
    EXPECT_EQ(run.outcome.end, PromptEnd::answered);
    ASSERT_TRUE(run.outcome.answer);
    EXPECT_EQ(std::get<RdpCommand::RespondCertificate>(run.outcome.answer->value).accept, true);
    ASSERT_TRUE(run.held);
    EXPECT_EQ(*run.held, (RdpResizeCommand{1200, 800}));
}

// Mirror case: here the certificate answer is the one passed over. No resize was queued, so held
// stays empty.
TEST(RdpPrompt, CredentialsPromptTakesTheCredentialsAnswer) {
    PromptRun run = run_prompt(PromptKind::credentials,
                               {RdpCommand{RdpRespondCertificateCommand{true}},
                                RdpCommand{RdpRespondAuthCommand{false, SecretString("")}}});
    EXPECT_EQ(run.outcome.end, PromptEnd::answered);
    ASSERT_TRUE(run.outcome.answer);
    // Any text is taken, the empty one too.
    EXPECT_TRUE(std::get<RdpCommand::RespondAuth>(run.outcome.answer->value).secret.empty());
    EXPECT_FALSE(run.held);
}

// A refusal ends as answered, not as cancelled, so the caller has to read accept to tell yes from
// no.
TEST(RdpPrompt, RefusalIsAnAnswer) {
    PromptRun run =
        run_prompt(PromptKind::certificate, {RdpCommand{RdpRespondCertificateCommand{false}}});
    EXPECT_EQ(run.outcome.end, PromptEnd::answered);
    EXPECT_FALSE(std::get<RdpCommand::RespondCertificate>(run.outcome.answer->value).accept);
}

TEST(RdpPrompt, DisconnectClosedQueueAndTimeLimitCancel) {
    EXPECT_EQ(run_prompt(PromptKind::certificate, {key_press(), RdpCommand{RdpDisconnectCommand{}}})
                  .outcome.end,
              PromptEnd::cancelled);
    EXPECT_EQ(run_prompt(PromptKind::credentials, {key_press()}, /*close_queue=*/true).outcome.end,
              PromptEnd::cancelled);
    // The queue is empty but its sender is still alive, so only the 50 ms limit can end this wait.
    EXPECT_EQ(run_prompt(PromptKind::credentials, {}, false, false, 50ms).outcome.end,
              PromptEnd::cancelled);
}

// An accepting answer is already queued when the flag goes up. The flag has to win; looking at the
// queue first would give answered.
TEST(RdpPrompt, ShutdownFlagEndsQuietly) {
    PromptRun run =
        run_prompt(PromptKind::certificate, {RdpCommand{RdpRespondCertificateCommand{true}}}, false,
                   /*raise_flag=*/true);
    EXPECT_EQ(run.outcome.end, PromptEnd::shutdown);
}

}  // namespace
}  // namespace talvik::rdp

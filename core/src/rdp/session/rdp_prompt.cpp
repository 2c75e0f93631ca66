/*
 * Finds out how an open prompt ended and with which answer. Each round of await_prompt_answer
 * races a command, the shutdown flag and a timer, then passes a received command to judge, whose
 * verdict ends the wait or lets it go on. Shutdown takes precedence over a command, and a matching
 * answer over the time limit. The deadline and the caller's held_resize carry over from round to
 * round.
 */
#include "rdp/session/rdp_prompt.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>
#include <tuple>
#include <utility>

#include "runtime/race.hpp"

namespace talvik::rdp {
namespace {

// A deadline already past completes at once. Redirecting the error keeps a cancelled wait, as when
// another racer wins, from throwing.
asio::awaitable<void> until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

enum class Verdict { keep_waiting, answered, cancelled };

Verdict judge(RdpCommand& command, PromptKind kind, std::optional<RdpResizeCommand>& held_resize) {
    if (std::holds_alternative<RdpCommand::Disconnect>(command.value)) return Verdict::cancelled;
    if (const auto* resize = std::get_if<RdpCommand::Resize>(&command.value)) {
        held_resize = *resize;
        return Verdict::keep_waiting;
    }
    const bool certificate_answer =
        std::holds_alternative<RdpCommand::RespondCertificate>(command.value);
    const bool credentials_answer = std::holds_alternative<RdpCommand::RespondAuth>(command.value);
    if ((kind == PromptKind::certificate && certificate_answer) ||
        (kind == PromptKind::credentials && credentials_answer)) {
        return Verdict::answered;
    }
    // Input, clipboard text, Ctrl+Alt+Del and the other prompt's answer: dropped here, the
    // secret of a stray credentials answer wiped with the command.
    return Verdict::keep_waiting;
}

}  // namespace

asio::awaitable<PromptOutcome> await_prompt_answer(RdpCommandReceiver& commands,
                                                   const runtime::CloseReceiver& shutdown,
                                                   PromptKind kind,
                                                   std::chrono::steady_clock::duration limit,
                                                   std::optional<RdpResizeCommand>& held_resize) {
    // Fixed once, so stray commands do not extend the wait: with a limit of 120 seconds, one that
    // arrives after 100 leaves 20.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (shutdown.is_raised()) co_return PromptOutcome{PromptEnd::shutdown, std::nullopt};
        // Named, not temporaries of the co_await expression (g++ 12).
        auto receive = commands.receive();
        auto flag = shutdown.wait();
        auto timer = until(deadline);
        auto outcome =
            co_await runtime::race(std::move(receive), std::move(flag), std::move(timer));
        // Index 0 is the command, 1 the flag, 2 the timer. The flag is read again because it may
        // have gone up while a command won; that command is then dropped.
        if (outcome.first == 1 || shutdown.is_raised()) {
            co_return PromptOutcome{PromptEnd::shutdown, std::nullopt};
        }
        auto& received = std::get<0>(outcome.results);
        // Checked before the timer's index: the race can hand back a command that was received
        // although the timer finished first, and an answer arriving just then still counts.
        if (received && received->has_value()) {
            RdpCommand command = std::move(**received);
            switch (judge(command, kind, held_resize)) {
                case Verdict::answered:
                    co_return PromptOutcome{PromptEnd::answered, std::move(command)};
                case Verdict::cancelled:
                    co_return PromptOutcome{PromptEnd::cancelled, std::nullopt};
                case Verdict::keep_waiting:
                    break;
            }
            // Without this check a steady stream of stray commands could win race after race and
            // hold the prompt open beyond its limit.
            if (std::chrono::steady_clock::now() >= deadline) {
                co_return PromptOutcome{PromptEnd::cancelled, std::nullopt};
            }
            continue;
        }
        if (outcome.first == 0 && received && !received->has_value() &&
            received->error() == runtime::ReceiveError::closed) {
            co_return PromptOutcome{PromptEnd::cancelled, std::nullopt};
        }
        // The time limit.
        if (outcome.first == 2) co_return PromptOutcome{PromptEnd::cancelled, std::nullopt};
    }
}

}  // namespace talvik::rdp

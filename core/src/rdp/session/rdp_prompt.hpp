#pragma once

// The wait of an open certificate or credentials prompt. Only the prompt's own answer, a
// disconnect, a closed command queue, the shutdown flag or the time limit end it. Anything else
// the interface sends meanwhile is not an answer: input and clipboard text are dropped (the
// desktop is not there yet), an answer meant for the other prompt is dropped, and the last
// resize is kept for the desktop once it exists. The interface sends its first adaptive resize
// shortly after connecting, so taking it for an answer would cancel every first connection.

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>

#include "rdp/session/rdp_command.hpp"
#include "runtime/close_signal.hpp"
#include "runtime/queue.hpp"

namespace talvik::rdp {

using RdpCommandSender = runtime::Sender<RdpCommand>;
using RdpCommandReceiver = runtime::Receiver<RdpCommand>;

inline constexpr std::chrono::seconds prompt_answer_limit{120};

enum class PromptKind { certificate, credentials };

enum class PromptEnd {
    answered,   // the matching answer arrived
    shutdown,   // the shutdown flag changed: the session ends quietly
    cancelled,  // a disconnect, the command queue closed, or the time limit
};

struct PromptOutcome {
    PromptEnd end = PromptEnd::cancelled;
    // RespondCertificate or RespondAuth, when answered.
    std::optional<RdpCommand> answer;
};

// Waits for the answer of a prompt of this kind; `held_resize` receives the last resize that
// arrived meanwhile (an earlier one it held stays unless a newer one comes).
asio::awaitable<PromptOutcome> await_prompt_answer(RdpCommandReceiver& commands,
                                                   const runtime::CloseReceiver& shutdown,
                                                   PromptKind kind,
                                                   std::chrono::steady_clock::duration limit,
                                                   std::optional<RdpResizeCommand>& held_resize);

}  // namespace talvik::rdp

#pragma once

// The loop of a running terminal: input and window sizes from the command queue to the server,
// the server's output in batches to the event queue, until the user closes the session, every
// command sender is gone, or the server ends the channel.
//
// Batching: the output buffer is flushed when it reaches 16384 bytes, or when the flush timer
// (4 ms after the previous flush) has passed while it holds bytes; so the first bytes after a
// quiet spell go out at once, and a stream goes out in large events. Window sizes settle for
// 50 ms before the last one is sent.
//
// Input goes out as fast as the server's window lets it, paced as input_pacing.hpp describes;
// while one input is still going out the
// next command stays in the queue, so input keeps its order. Everything else goes on meanwhile:
// output, keepalives, and the close signal, so that a server that stops reading is noticed by its
// silence and a user's close ends the session at once.
//
// Output waits for room in the event queue, and only a few blocks deep (output_events_ahead):
// a slow consumer slows the reading of the connection, and a keystroke's echo does not queue
// behind a whole queue of output. While output keeps coming the loop does not park at all; when it
// parks it waits on what pump_wakeups.hpp describes, and within the batching window it asks the
// socket to report only a buffer's worth of bytes, so the cost of a flood is per buffer, not per
// arriving packet.

#include <asio/awaitable.hpp>
#include <chrono>

#include "common/result.hpp"
#include "runtime/close_signal.hpp"
#include "runtime/queue.hpp"
#include "session/connection/ssh_connection.hpp"
#include "session/prompts/prompt_registry.hpp"
#include "session/session_error.hpp"
#include "session/session_records.hpp"
#include "session/terminal/terminal_channel.hpp"

namespace talvik::session {

inline constexpr std::chrono::milliseconds flush_interval{4};
// Output blocks waiting for the consumer, at most, before the loop stops reading the connection.
// Everything further queued would only sit ahead of the next keystroke's echo: the consumer takes
// one block at a time, and the next few are always at hand.
inline constexpr std::size_t output_events_ahead = 4;
inline constexpr std::chrono::milliseconds resize_settle_time{50};

struct TerminalPump {
    SshConnection& connection;
    TerminalChannel& channel;
    EventSender& events;
    runtime::Receiver<SessionCommand>& commands;
    const runtime::CloseReceiver& close;
    PromptRegistry& prompts;
    std::chrono::milliseconds keepalive_interval;
    unsigned keepalive_max = 3;
};

// Runs the loop to its end. Success after the final disconnected state has been sent; an error
// (Ssh, CommandClosed) for the session task to report.
asio::awaitable<Result<void, SessionError>> run_terminal(TerminalPump pump);

// Waits for the close signal to be raised. Once every sender of the signal is gone it can never
// be raised, and the wait then lasts until it is cancelled.
asio::awaitable<Result<void, runtime::SignalError>> watch_close(
    const runtime::CloseReceiver& close);

// Sends a State event; a closed queue is no error here.
asio::awaitable<void> send_state(EventSender& events, SessionState state,
                                 std::optional<std::string> reason = std::nullopt);

}  // namespace talvik::session

#pragma once

// What an active session does with the outputs of each processing step of the RDP stack: bytes
// for the server are written, changed areas of the desktop image become numbered frame
// messages on the outgoing queue, a deactivate-all from the server runs the reactivation, and
// the queue is then flushed onto the event queue. The stack and the connection are reached
// through ActiveSessionLink, so all of this runs against a stand-in in tests; the stack's own
// types stay behind that interface.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "rdp/session/frames/rdp_frame_message.hpp"
#include "rdp/session/frames/rdp_frame_queue.hpp"
#include "rdp/session/rdp_event_sending.hpp"
#include "runtime/close_signal.hpp"

namespace talvik::rdp {

// The frame state of an active session, owned by the session task.
struct FrameState {
    std::uint64_t frame_sequence = 0;  // the first message of a session carries 1
    OutgoingFrameQueue outgoing;
    bool needs_full_frame = true;
};

// The size of the last display-control resize sent to the server, until it reactivates.
struct PendingResize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const PendingResize&, const PendingResize&) = default;
};

// The number of the next message; it stays at the largest value once it gets there.
std::uint64_t next_frame_sequence(FrameState& frames);

// Numbers a resize message (empty rectangle) announcing the desktop size and queues it as a
// keep entry. False when that size cannot be announced (a side of 0 or above 8192); the number
// is used up all the same.
bool queue_resize_frame(FrameState& frames, std::uint16_t desktop_width,
                        std::uint16_t desktop_height);

// Turns one batch's changed rectangles into messages on the outgoing queue: full updates while
// a full frame is needed, else deltas; merged, cut into bands of at most 8 MiB, numbered one by
// one. A full batch with any change sends the whole image, so that areas whose deltas were
// dropped from the queue are drawn again. A band that cannot be copied is skipped, its number
// used up.
void queue_batch_frames(FrameState& frames, const DesktopImageView& image,
                        std::vector<DirtyRect> dirty);

// What the stack reports after a processing step.
struct ResponseFrameOutput {
    std::vector<std::uint8_t> bytes;  // to be written to the server
};
// The changed area, edges inclusive.
struct GraphicsUpdateOutput {
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t right = 0;
    std::uint16_t bottom = 0;
};
struct TerminateOutput {};
struct DeactivateAllOutput {};
// Pointer position, shape and visibility, and the rest: not shown.
struct IgnoredOutput {};

using StageOutput = std::variant<ResponseFrameOutput, GraphicsUpdateOutput, TerminateOutput,
                                 DeactivateAllOutput, IgnoredOutput>;

// x = left, width = right - left + 1, in 16 bits like the stack's own arithmetic.
DirtyRect dirty_rect_of(const GraphicsUpdateOutput& update);

struct ActivationStepFailed {};

// The stack's connection-activation sequence, started anew for a deactivate-all.
class ActivationSequence {
  public:
    enum class Progress { running, finished, failed };

    virtual ~ActivationSequence() = default;
    // finished, or failed for any other final state.
    virtual Progress progress() const = 0;
    virtual bool expects_pdu() const = 0;
    // One step with the PDU read from the server when one was expected; the bytes the step
    // wants written to the server (possibly none).
    virtual Result<std::vector<std::uint8_t>, ActivationStepFailed> step(
        std::optional<std::vector<std::uint8_t>> pdu) = 0;
    // The desktop size the finished sequence reports.
    virtual std::uint16_t desktop_width() const = 0;
    virtual std::uint16_t desktop_height() const = 0;
};

// What the frame handling needs of the session's connection and of the stack's active stage.
class ActiveSessionLink {
  public:
    virtual ~ActiveSessionLink() = default;
    // Writes every byte to the server; false when the connection fails. Cancellable: callers
    // race it against the shutdown flag.
    virtual asio::awaitable<bool> write_to_server(std::vector<std::uint8_t> bytes) = 0;
    // The next PDU from the server, or nothing when the read fails or the bytes form no PDU.
    // Cancellable like the write.
    virtual asio::awaitable<std::optional<std::vector<std::uint8_t>>> read_pdu() = 0;
    // Starts the connection-activation sequence from the session's connector configuration.
    virtual std::unique_ptr<ActivationSequence> start_activation() = 0;
    // Hands the active stage the settings of a finished sequence together with the
    // connection's I/O and user channel identifiers; false when the stage refuses them.
    virtual bool resume_active_stage(const ActivationSequence& finished) = 0;
    // Replaces the desktop image by a new one of this size in the stack's RGBA format.
    virtual void replace_desktop_image(std::uint16_t width, std::uint16_t height) = 0;
    virtual DesktopImageView desktop_image() const = 0;
};

enum class ServerIo { done, shutdown, failed };

// Writes all bytes, waiting for whichever comes first of the write and a change of the
// shutdown flag.
asio::awaitable<ServerIo> write_to_server(ActiveSessionLink& link,
                                          const runtime::CloseReceiver& shutdown,
                                          std::vector<std::uint8_t> bytes);

// Sends the queued messages oldest first as frame events, waiting for room. False when the
// shutdown flag changed during a send or the event queue is closed; what is left stays queued
// and goes with the session.
asio::awaitable<bool> flush_outgoing_frames(FrameState& frames, RdpEventSender& events,
                                            const runtime::CloseReceiver& shutdown);

// The Deactivation-Reactivation Sequence for a deactivate-all: runs the activation sequence
// over the connection, resumes the active stage, clears the pending resize, replaces the image,
// queues the resize message and asks for a full frame. False ends the session: quietly for the
// shutdown flag, after RemoteDisconnect for a failed read or write, after IoFailure otherwise.
asio::awaitable<bool> reactivate_session(ActiveSessionLink& link, FrameState& frames,
                                         std::optional<PendingResize>& pending_resize,
                                         RdpEventSender& events,
                                         const runtime::CloseReceiver& shutdown);

// Handles one batch of outputs in order, queues the batch's frame messages and flushes the
// queue. True when the session goes on; false when it must end (the stack terminated it, a
// write or the reactivation failed, or the flush could not deliver).
asio::awaitable<bool> emit_frame_updates(std::vector<StageOutput> outputs, ActiveSessionLink& link,
                                         FrameState& frames,
                                         std::optional<PendingResize>& pending_resize,
                                         RdpEventSender& events,
                                         const runtime::CloseReceiver& shutdown);

}  // namespace talvik::rdp

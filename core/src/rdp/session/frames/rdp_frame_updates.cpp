/*
 * Turns one batch of stack outputs into server writes, queued frame messages and events.
 * emit_frame_updates walks the outputs in order, writing responses at once and gathering
 * rectangles; a deactivate-all runs reactivate_session in the middle of that walk. The rectangles
 * are queued after the walk, behind any resize message, and then everything is flushed. Reads and
 * writes are raced against the shutdown flag, and a false result travels up through the callers to
 * end the session.
 */
#include "rdp/session/frames/rdp_frame_updates.hpp"

#include <tuple>
#include <utility>

#include "runtime/race.hpp"

namespace talvik::rdp {

// Every value that lives across a suspension is named here, never a temporary of the co_await
// expression: g++ 12 mishandles such temporaries when they have destructors.

namespace {

struct ServerRead {
    ServerIo status = ServerIo::failed;
    std::optional<std::vector<std::uint8_t>> pdu;
};

// Folds the race into one status: index 0 means the read finished first, any other index the
// shutdown flag. The PDU is set just for done, so callers check the status before using it.
asio::awaitable<ServerRead> read_from_server(ActiveSessionLink& link,
                                             const runtime::CloseReceiver& shutdown) {
    auto read_pdu = link.read_pdu();
    auto flag = shutdown.wait();
    auto outcome = co_await runtime::race(std::move(read_pdu), std::move(flag));
    if (outcome.first != 0) {
        co_return ServerRead{ServerIo::shutdown, std::nullopt};
    }
    auto& read = std::get<0>(outcome.results);
    // Two levels are tested: whether the race holds a read result at all, then whether that result
    // holds a PDU.
    if (!read || !*read) {
        co_return ServerRead{ServerIo::failed, std::nullopt};
    }
    co_return ServerRead{ServerIo::done, std::move(*read)};
}

// A read or write of the reactivation: the shutdown flag ends the session quietly, a failure
// after RemoteDisconnect.
asio::awaitable<bool> reactivation_io_ok(ServerIo status, RdpEventSender& events,
                                         const runtime::CloseReceiver& shutdown) {
    // A shutdown status skips the report and still gives false below, which is what makes that
    // ending quiet.
    if (status == ServerIo::failed) {
        auto report = report_rdp_error(events, shutdown, RdpError::RemoteDisconnect);
        co_await std::move(report);
    }
    co_return status == ServerIo::done;
}

// Runs the activation sequence to its end; true once it has finished.
asio::awaitable<bool> run_activation(ActiveSessionLink& link, ActivationSequence& sequence,
                                     RdpEventSender& events,
                                     const runtime::CloseReceiver& shutdown) {
    // Progress is looked at before each step, so a sequence that is finished from the start
    // returns true without any read, step or write.
    while (true) {
        switch (sequence.progress()) {
            case ActivationSequence::Progress::finished:
                co_return true;
            case ActivationSequence::Progress::failed: {
                auto report = report_rdp_error(events, shutdown, RdpError::IoFailure);
                co_await std::move(report);
                co_return false;
            }
            case ActivationSequence::Progress::running:
                break;
        }
        // Stays empty when the sequence expects no PDU, and step is then called without one.
        std::optional<std::vector<std::uint8_t>> pdu;
        if (sequence.expects_pdu()) {
            auto reading = read_from_server(link, shutdown);
            ServerRead read = co_await std::move(reading);
            auto checked = reactivation_io_ok(read.status, events, shutdown);
            if (!co_await std::move(checked)) {
                co_return false;
            }
            pdu = std::move(read.pdu);
        }
        auto reply = sequence.step(std::move(pdu));
        if (!reply) {
            auto report = report_rdp_error(events, shutdown, RdpError::IoFailure);
            co_await std::move(report);
            co_return false;
        }
        // An empty reply is a step with nothing to send; the loop goes straight back to the
        // progress check.
        if (!reply->empty()) {
            auto writing = write_to_server(link, shutdown, std::move(*reply));
            const ServerIo written = co_await std::move(writing);
            auto checked = reactivation_io_ok(written, events, shutdown);
            if (!co_await std::move(checked)) {
                co_return false;
            }
        }
    }
}

}  // namespace

asio::awaitable<ServerIo> write_to_server(ActiveSessionLink& link,
                                          const runtime::CloseReceiver& shutdown,
                                          std::vector<std::uint8_t> bytes) {
    auto write = link.write_to_server(std::move(bytes));
    auto flag = shutdown.wait();
    auto outcome = co_await runtime::race(std::move(write), std::move(flag));
    if (outcome.first != 0) {
        co_return ServerIo::shutdown;
    }
    // The first test asks whether the race holds a write result, the second whether the write
    // succeeded.
    const auto& written = std::get<0>(outcome.results);
    co_return written&&* written ? ServerIo::done : ServerIo::failed;
}

asio::awaitable<bool> flush_outgoing_frames(FrameState& frames, RdpEventSender& events,
                                            const runtime::CloseReceiver& shutdown) {
    // The message leaves the queue before its send starts, so one whose send fails is not put
    // back; the later ones stay in place.
    while (auto message = pop_outgoing_frame(frames.outgoing)) {
        RdpEvent event{RdpFrameEvent{std::move(*message)}};
        auto send = send_rdp_event(events, shutdown, std::move(event));
        if (!co_await std::move(send)) {
            co_return false;
        }
    }
    co_return true;
}

asio::awaitable<bool> reactivate_session(ActiveSessionLink& link, FrameState& frames,
                                         std::optional<PendingResize>& pending_resize,
                                         RdpEventSender& events,
                                         const runtime::CloseReceiver& shutdown) {
    std::unique_ptr<ActivationSequence> sequence = link.start_activation();
    if (!sequence) {
        auto report = report_rdp_error(events, shutdown, RdpError::IoFailure);
        co_await std::move(report);
        co_return false;
    }
    // The sequence is passed by reference and stays owned by this coroutine, since it is still
    // needed below for the active stage and the desktop size.
    auto activation = run_activation(link, *sequence, events, shutdown);
    if (!co_await std::move(activation)) {
        co_return false;
    }
    if (!link.resume_active_stage(*sequence)) {
        auto report = report_rdp_error(events, shutdown, RdpError::IoFailure);
        co_await std::move(report);
        co_return false;
    }
    // Frame state is touched from here on, after the activation and the resume have both
    // succeeded, so a failed reactivation leaves the pending resize and the queue as they were.
    pending_resize.reset();
    const std::uint16_t width = sequence->desktop_width();
    const std::uint16_t height = sequence->desktop_height();
    link.replace_desktop_image(width, height);
    queue_resize_frame(frames, width, height);
    // Set after the resize message is queued: the next batch with a change then sends the whole
    // new image instead of deltas against the old one.
    frames.needs_full_frame = true;
    co_return true;
}

asio::awaitable<bool> emit_frame_updates(std::vector<StageOutput> outputs, ActiveSessionLink& link,
                                         FrameState& frames,
                                         std::optional<PendingResize>& pending_resize,
                                         RdpEventSender& events,
                                         const runtime::CloseReceiver& shutdown) {
    // Gathered over the whole batch, so that areas from separate outputs can be merged before they
    // are cut into messages.
    std::vector<DirtyRect> dirty;
    for (StageOutput& output : outputs) {
        if (auto* response = std::get_if<ResponseFrameOutput>(&output)) {
            auto writing = write_to_server(link, shutdown, std::move(response->bytes));
            const ServerIo written = co_await std::move(writing);
            if (written != ServerIo::done) {
                auto report = report_rdp_error(events, shutdown, RdpError::RemoteDisconnect);
                co_await std::move(report);
                co_return false;
            }
        } else if (const auto* update = std::get_if<GraphicsUpdateOutput>(&output)) {
            dirty.push_back(dirty_rect_of(*update));
        } else if (std::holds_alternative<TerminateOutput>(output)) {
            // Leaves at once: rectangles gathered so far are not queued, and outputs after this
            // one are not handled.
            co_return false;
        } else if (std::holds_alternative<DeactivateAllOutput>(output)) {
            auto reactivation = reactivate_session(link, frames, pending_resize, events, shutdown);
            if (!co_await std::move(reactivation)) {
                co_return false;
            }
        }
    }
    // The image is asked for after the loop, so a reactivation in this batch has already replaced
    // it. This also runs with no rectangles, and the flush below still delivers a resize message
    // queued by that reactivation.
    queue_batch_frames(frames, link.desktop_image(), std::move(dirty));
    auto flush = flush_outgoing_frames(frames, events, shutdown);
    co_return co_await std::move(flush);
}

}  // namespace talvik::rdp

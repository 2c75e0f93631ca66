/*
 * Runs batches of stage outputs through emit_frame_updates against a scripted server and checks
 * the events, the bytes written and the state left behind. FakeLink plays the connection: it hands
 * out scripted PDUs, records writes and starts a ScriptedActivation when a batch deactivates the
 * session. The fixture's emit() runs one batch to its end, after which the events are drained and
 * frames_of turns them into comparable values. Frame state, pending resize and event queue carry
 * over from one batch to the next, so sequence numbers keep counting within a test.
 */
#include "rdp/session/frames/rdp_frame_updates.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rdp/rdp_async_test_support.hpp"

namespace talvik::rdp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using session::SessionState;
using testing::drain_events;

// A wait that only ends by being cancelled: a write or read that hangs.
asio::awaitable<void> hang(const runtime::CloseReceiver& never) {
    (void)co_await never.wait();
}

// One step of a reactivation: whether a PDU must be read for it, whether it fails, and the bytes
// it wants written. An empty reply leads to no write.
struct ScriptedStep {
    bool expects_pdu = false;
    bool fails = false;
    Bytes reply;
};

// The stack's activation sequence as a script of steps; finished (or failed) when it runs out.
class ScriptedActivation : public ActivationSequence {
  public:
    // The record of seen PDUs is held by reference and belongs to the link, so it can still be
    // read after the sequence is gone; the link must outlive the sequence.
    ScriptedActivation(std::deque<ScriptedStep> steps, Progress end, std::uint16_t width,
                       std::uint16_t height, std::vector<std::optional<Bytes>>& seen)
        : steps_(std::move(steps)), end_(end), width_(width), height_(height), seen_(seen) {}

    // An empty script is in its end state from the start, without a single step.
    Progress progress() const override { return steps_.empty() ? end_ : Progress::running; }
    // Reads the front of the script, so it may be called only while progress() is running.
    bool expects_pdu() const override { return steps_.front().expects_pdu; }
    Result<Bytes, ActivationStepFailed> step(std::optional<Bytes> pdu) override {
        // A step that got no PDU is recorded as nullopt, which lets a test check for which steps a
        // read took place.
        seen_.push_back(std::move(pdu));
        // The step is moved out first, because pop_front destroys the element.
        ScriptedStep step = std::move(steps_.front());
        steps_.pop_front();
        if (step.fails) {
            return fail(ActivationStepFailed{});
        }
        // The explicit move is needed: a member of a local object is not moved from implicitly on
        // return.
        return std::move(step.reply);
    }
    std::uint16_t desktop_width() const override { return width_; }
    std::uint16_t desktop_height() const override { return height_; }

  private:
    std::deque<ScriptedStep> steps_;
    Progress end_;
    std::uint16_t width_;
    std::uint16_t height_;
    std::vector<std::optional<Bytes>>& seen_;
};

// The connection and active stage: records writes, serves scripted PDUs, keeps the image.
class FakeLink : public ActiveSessionLink {
  public:
    // Builds the first image with the same function that a reactivation uses to replace it.
    FakeLink(std::uint16_t width, std::uint16_t height) { replace_desktop_image(width, height); }

    asio::awaitable<bool> write_to_server(Bytes bytes) override {
        // A hanging write does not reach the record below, so written stays empty in that case.
        if (hang_writes) {
            auto wait = hang(never_.receiver);
            co_await std::move(wait);
            co_return false;
        }
        // Recorded before the outcome is known, so a write that is told to fail still shows up in
        // written.
        written.push_back(std::move(bytes));
        co_return writes_succeed;
    }
    asio::awaitable<std::optional<Bytes>> read_pdu() override {
        // Running out of PDUs means a server that stays silent, and the read hangs. A read error
        // has to be scripted as a nullopt entry.
        if (pdus.empty()) {
            auto wait = hang(never_.receiver);
            co_await std::move(wait);
            co_return std::nullopt;
        }
        std::optional<Bytes> pdu = std::move(pdus.front());
        pdus.pop_front();
        co_return pdu;
    }
    std::unique_ptr<ActivationSequence> start_activation() override {
        ++activations;
        // The steps are copied into the sequence, so the link's script stays whole and each
        // activation plays it from the beginning.
        return std::make_unique<ScriptedActivation>(steps, end, next_width, next_height, seen_pdus);
    }
    bool resume_active_stage(const ActivationSequence&) override { return stage_accepts; }
    void replace_desktop_image(std::uint16_t width, std::uint16_t height) override {
        width_ = width;
        height_ = height;
        // Four bytes per pixel. Starting from size_t keeps the product from overflowing int for
        // large desktops; 1920 x 1080 gives 8,294,400 bytes.
        pixels_.assign(std::size_t{width} * height * 4, 0xFF);
    }
    DesktopImageView desktop_image() const override {
        return DesktopImageView{width_, height_, pixels_};
    }

    // Script.
    bool writes_succeed = true;
    bool hang_writes = false;
    std::deque<std::optional<Bytes>> pdus;  // nullopt: a read error
    std::deque<ScriptedStep> steps;
    // The defaults from here on describe a reactivation that succeeds at 1920 x 1080 without any
    // steps, so a test sets only what differs.
    ActivationSequence::Progress end = ActivationSequence::Progress::finished;
    std::uint16_t next_width = 1920;
    std::uint16_t next_height = 1080;
    bool stage_accepts = true;
    // Record.
    std::vector<Bytes> written;
    std::vector<std::optional<Bytes>> seen_pdus;
    int activations = 0;

  private:
    runtime::CloseSignal never_ = runtime::make_close_signal();
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    Bytes pixels_;
};

// The parts of a frame message that the tests compare. In the expected values kind 3 is a resize,
// 1 a full frame and 2 a delta.
struct FrameInfo {
    std::uint8_t kind = 0;
    std::uint64_t sequence = 0;
    std::uint16_t desktop_width = 0;
    std::uint16_t desktop_height = 0;
    DirtyRect rect;
    friend bool operator==(const FrameInfo&, const FrameInfo&) = default;
};

// Little-endian: the bytes 0x80 0x07 give 0x0780, which is 1920. The cast is there because the
// operands are promoted to int.
std::uint16_t u16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Frame events reduced to what the tests look at; any other event fails the test.
std::vector<FrameInfo> frames_of(const std::vector<RdpEvent>& events) {
    std::vector<FrameInfo> frames;
    for (const RdpEvent& event : events) {
        const auto* frame = std::get_if<RdpFrameEvent>(&event.value);
        if (frame == nullptr) {
            // Records the failure without leaving the function, so the remaining events are still
            // decoded.
            ADD_FAILURE() << "not a frame event: variant " << event.value.index();
            continue;
        }
        const Bytes& b = frame->bytes;
        std::uint64_t sequence = 0;
        // The sequence number is little-endian in bytes 8 to 15; going from the highest byte down
        // lets each shift make room for the next.
        for (int i = 7; i >= 0; --i) {
            sequence = (sequence << 8) | b[8 + i];
        }
        // The kind is byte 5, the desktop size starts at 16 and the rectangle at 20. The last
        // field ends at byte 27, so a message must have at least 28 bytes.
        frames.push_back(FrameInfo{b[5], sequence, u16(b, 16), u16(b, 18),
                                   DirtyRect{u16(b, 20), u16(b, 22), u16(b, 24), u16(b, 26)}});
    }
    return frames;
}

// An error reaches the receiver as two events in this order, the error and then the disconnected
// state, both with the same text.
std::vector<RdpEvent> reported(RdpError error) {
    const std::string message(rdp_error_message(error));
    return {RdpEvent{RdpErrorEvent{message}},
            RdpEvent{RdpStateEvent{SessionState::disconnected, message}}};
}

class EmitFrameUpdates : public ::testing::Test {
  protected:
    // Returns what emit_frame_updates reports: true when the session goes on, false when it has
    // ended.
    bool emit(std::vector<StageOutput> outputs) {
        return testing::run_to_end(
            io, emit_frame_updates(std::move(outputs), link, frames, pending_resize, queue.sender,
                                   shutdown.receiver));
    }
    // What an active session has done before its first batch: the resize, flushed.
    void activate() {
        // This resize takes sequence number 1, so the first frame of a test that calls activate()
        // has number 2.
        ASSERT_TRUE(queue_resize_frame(frames, 1280, 800));
        ASSERT_TRUE(testing::run_to_end(
            io, flush_outgoing_frames(frames, queue.sender, shutdown.receiver)));
    }

    asio::io_context io;
    runtime::BoundedQueue<RdpEvent> queue =
        runtime::make_bounded_queue<RdpEvent>(rdp_event_queue_capacity);
    runtime::CloseSignal shutdown = runtime::make_close_signal();
    // Has the same size as the resize announced in activate(), so frames and image agree.
    FakeLink link{1280, 800};
    FrameState frames;
    std::optional<PendingResize> pending_resize;
};

TEST_F(EmitFrameUpdates, ChangesAfterActivationGoOutFullThenAsDeltas) {
    activate();
    // Only one pixel changed, yet the first frame after a resize covers the whole desktop.
    EXPECT_TRUE(emit({GraphicsUpdateOutput{0, 0, 0, 0}}));
    // The output names inclusive edges: from 3 to 3 and from 4 to 4 becomes a rectangle at 3, 4 of
    // size 1 x 1. The ignored output adds no frame.
    EXPECT_TRUE(emit({GraphicsUpdateOutput{3, 4, 3, 4}, IgnoredOutput{}}));
    EXPECT_EQ(frames_of(drain_events(queue.receiver)),
              (std::vector<FrameInfo>{{3, 1, 1280, 800, {0, 0, 0, 0}},
                                      {1, 2, 1280, 800, {0, 0, 1280, 800}},
                                      {2, 3, 1280, 800, {3, 4, 1, 1}}}));
    EXPECT_TRUE(frames.outgoing.empty());
}

TEST_F(EmitFrameUpdates, ResponseFramesAreWrittenInOrder) {
    activate();
    // Discards the resize, so that the count at the end covers this batch alone.
    drain_events(queue.receiver);
    EXPECT_TRUE(emit(
        {ResponseFrameOutput{{1, 2}}, GraphicsUpdateOutput{0, 0, 1, 1}, ResponseFrameOutput{{3}}}));
    EXPECT_EQ(link.written, (std::vector<Bytes>{{1, 2}, {3}}));
    EXPECT_EQ(frames_of(drain_events(queue.receiver)).size(), 1u);
}

TEST_F(EmitFrameUpdates, AFailedWriteReportsRemoteDisconnect) {
    link.writes_succeed = false;
    // The batch stops at the first failed write: the second response is not tried, and the
    // graphics update before it yields no frame event, only the error pair.
    EXPECT_FALSE(emit(
        {GraphicsUpdateOutput{0, 0, 1, 1}, ResponseFrameOutput{{1}}, ResponseFrameOutput{{2}}}));
    EXPECT_EQ(link.written, (std::vector<Bytes>{{1}}));
    EXPECT_EQ(drain_events(queue.receiver), reported(RdpError::RemoteDisconnect));
}

TEST_F(EmitFrameUpdates, ShutdownDuringAWriteEndsTheBatch) {
    link.hang_writes = true;
    auto done =
        testing::spawn(io, emit_frame_updates({ResponseFrameOutput{{1}}}, link, frames,
                                              pending_resize, queue.sender, shutdown.receiver));
    // Lets the batch get as far as the hanging write, so that the shutdown arrives during it and
    // not before.
    testing::settle(io);
    ASSERT_TRUE(shutdown.sender.raise());
    // The write does not finish by itself; the batch can end here only because the shutdown
    // interrupts it.
    testing::run(io);
    EXPECT_FALSE(testing::result_of(done));
    EXPECT_TRUE(link.written.empty());
}

TEST_F(EmitFrameUpdates, TerminationEndsTheSessionWithoutAnEvent) {
    // The termination comes first, so neither the response nor the update behind it may have any
    // effect.
    EXPECT_FALSE(emit({TerminateOutput{}, ResponseFrameOutput{{1}}, GraphicsUpdateOutput{}}));
    EXPECT_TRUE(link.written.empty());
    EXPECT_TRUE(drain_events(queue.receiver).empty());
}

TEST_F(EmitFrameUpdates, ReactivationAnnouncesTheNewSizeAndAsksForAFullFrame) {
    activate();
    // These two batches use up the full frame and one delta, numbers 2 and 3, so the resize below
    // gets number 4.
    EXPECT_TRUE(emit({GraphicsUpdateOutput{0, 0, 9, 9}}));
    EXPECT_TRUE(emit({GraphicsUpdateOutput{0, 0, 9, 9}}));
    drain_events(queue.receiver);
    pending_resize = PendingResize{1920, 1080};
    // The first step reads a PDU and answers it, the second needs no PDU and has no answer, and
    // the third reads again. Two PDUs therefore serve three steps.
    link.steps = {ScriptedStep{true, false, {0xB0}}, ScriptedStep{false, false, {}},
                  ScriptedStep{true, false, {0xB1, 0xB2}}};
    link.pdus = {Bytes{0xA0}, Bytes{0xA1}};

    EXPECT_TRUE(emit({DeactivateAllOutput{}}));
    EXPECT_EQ(link.activations, 1);
    // The nullopt in the middle shows that no PDU was read for the step that did not ask for one.
    EXPECT_EQ(link.seen_pdus,
              (std::vector<std::optional<Bytes>>{Bytes{0xA0}, std::nullopt, Bytes{0xA1}}));
    EXPECT_EQ(link.written, (std::vector<Bytes>{{0xB0}, {0xB1, 0xB2}}));
    // A finished reactivation settles the requested resize, so the request is cleared.
    EXPECT_EQ(pending_resize, std::nullopt);
    EXPECT_EQ(link.desktop_image().width, 1920);
    EXPECT_TRUE(frames.needs_full_frame);

    EXPECT_TRUE(emit({GraphicsUpdateOutput{100, 100, 100, 100}}));
    EXPECT_TRUE(emit({GraphicsUpdateOutput{5, 5, 5, 5}}));
    // Numbering goes on across the reactivation, and the first change after it is sent as a full
    // frame of the new size, although only one pixel was reported.
    EXPECT_EQ(frames_of(drain_events(queue.receiver)),
              (std::vector<FrameInfo>{{3, 4, 1920, 1080, {0, 0, 0, 0}},
                                      {1, 5, 1920, 1080, {0, 0, 1920, 1080}},
                                      {2, 6, 1920, 1080, {5, 5, 1, 1}}}));
}

TEST_F(EmitFrameUpdates, ChangesBeforeADeactivationInTheSameBatchGoOutFull) {
    activate();
    // Uses up the full frame due after activation; a change in the next batch would otherwise go
    // out as a delta.
    EXPECT_TRUE(emit({GraphicsUpdateOutput{0, 0, 0, 0}}));
    drain_events(queue.receiver);
    // The first update refers to the old image, which the reactivation replaces. Instead of a
    // delta for it, the batch sends the resize as number 3 and one full frame as number 4, which
    // covers the later update too.
    EXPECT_TRUE(emit({GraphicsUpdateOutput{0, 0, 3, 3}, DeactivateAllOutput{},
                      GraphicsUpdateOutput{1, 1, 1, 1}}));
    EXPECT_EQ(frames_of(drain_events(queue.receiver)),
              (std::vector<FrameInfo>{{3, 3, 1920, 1080, {0, 0, 0, 0}},
                                      {1, 4, 1920, 1080, {0, 0, 1920, 1080}}}));
    EXPECT_FALSE(frames.needs_full_frame);
}

TEST_F(EmitFrameUpdates, FailedReactivationsReportTheirKind) {
    struct Case {
        const char* what;
        std::deque<ScriptedStep> steps;
        std::deque<std::optional<Bytes>> pdus;
        ActivationSequence::Progress end;
        bool stage_accepts;
        bool writes_succeed;
        RdpError error;
    };
    using Progress = ActivationSequence::Progress;
    // Each row breaks the reactivation at one point. The two flags after the end state are
    // stage_accepts and writes_succeed. Failed reads and writes count as a remote disconnect, the
    // other failures as an I/O failure.
    const Case cases[] = {
        {"another final state",
         {ScriptedStep{}},
         {},
         Progress::failed,
         true,
         true,
         RdpError::IoFailure},
        {"a failed step",
         {ScriptedStep{false, true, {}}},
         {},
         Progress::finished,
         true,
         true,
         RdpError::IoFailure},
        {"a read error",
         {ScriptedStep{true, false, {}}},
         {std::nullopt},
         Progress::finished,
         true,
         true,
         RdpError::RemoteDisconnect},
        {"a write error",
         {ScriptedStep{false, false, {1}}},
         {},
         Progress::finished,
         true,
         false,
         RdpError::RemoteDisconnect},
        {"the stage refuses", {}, {}, Progress::finished, false, true, RdpError::IoFailure},
    };
    for (const Case& c : cases) {
        // Link and frame state are new for each row, but the event queue is the fixture's, so the
        // drain below also clears it for the next row.
        FakeLink failing(1280, 800);
        failing.steps = c.steps;
        failing.pdus = c.pdus;
        failing.end = c.end;
        failing.stage_accepts = c.stage_accepts;
        failing.writes_succeed = c.writes_succeed;
        FrameState state;
        // A recognisable value, to show further down that a failed reactivation leaves the request
        // in place.
        pending_resize = PendingResize{1, 1};
        // The update behind the deactivation must be dropped when the reactivation fails, which
        // the empty outgoing queue confirms.
        const bool went_on = testing::run_to_end(
            io, emit_frame_updates({DeactivateAllOutput{}, GraphicsUpdateOutput{}}, failing, state,
                                   pending_resize, queue.sender, shutdown.receiver));
        EXPECT_FALSE(went_on) << c.what;
        EXPECT_EQ(drain_events(queue.receiver), reported(c.error)) << c.what;
        EXPECT_TRUE(state.outgoing.empty()) << c.what;
        // The image is replaced only once the reactivation has succeeded; otherwise the width
        // would be 1920, the link's next_width.
        EXPECT_EQ(failing.desktop_image().width, 1280) << c.what;
        EXPECT_EQ(pending_resize, (PendingResize{1, 1})) << c.what;
    }
}

TEST_F(EmitFrameUpdates, ShutdownDuringAReactivationReadEndsQuietly) {
    // The step wants a PDU but none is scripted, so the read hangs until the shutdown.
    link.steps = {ScriptedStep{true, false, {}}};
    auto done =
        testing::spawn(io, emit_frame_updates({DeactivateAllOutput{}}, link, frames, pending_resize,
                                              queue.sender, shutdown.receiver));
    testing::settle(io);
    ASSERT_TRUE(shutdown.sender.raise());
    testing::run(io);
    EXPECT_FALSE(testing::result_of(done));
    // A shutdown is not an error, so neither an error nor a state event is sent.
    EXPECT_TRUE(drain_events(queue.receiver).empty());
}

TEST_F(EmitFrameUpdates, AFlushThatCannotDeliverEndsTheSession) {
    { auto gone = std::move(queue.receiver); }
    // The receiver was destroyed at the end of the block above, so the flush finds nobody to
    // deliver to and the batch reports the end of the session.
    EXPECT_FALSE(emit({GraphicsUpdateOutput{0, 0, 1, 1}, GraphicsUpdateOutput{9, 9, 9, 9}}));
}

TEST_F(EmitFrameUpdates, ABatchWithoutOutputsStillFlushes) {
    // Queued but not flushed, so the empty batch has to deliver it.
    ASSERT_TRUE(queue_resize_frame(frames, 1280, 800));
    EXPECT_TRUE(emit({}));
    EXPECT_EQ(frames_of(drain_events(queue.receiver)),
              (std::vector<FrameInfo>{{3, 1, 1280, 800, {0, 0, 0, 0}}}));
}

}  // namespace
}  // namespace talvik::rdp

/*
 * Runs a FreeRDP session from activation to its end. run_active waits on a single race of shutdown
 * flag, command, library handles and deadline, then on each pass serves the server, the clipboard
 * and any deferred resize; the first step that returns false ends the loop. Painted areas
 * collected in dirty_ and the reactivated_ mark become stage outputs, which FreerdpLink lets the
 * shared frame handling process. The code here is synchronous and enters the coroutines through
 * block_on.
 */
#include <freerdp/channels/channels.h>
#include <freerdp/error.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/input.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "rdp/session/frames/rdp_frame_updates.hpp"
#include "rdp/session/freerdp/rdp_freerdp_errors.hpp"
#include "rdp/session/freerdp/rdp_freerdp_session.hpp"
#include "rdp/session/rdp_blocking.hpp"
#include "runtime/race.hpp"

namespace talvik::rdp {
namespace {

// Sent together with the connected state, so a refused resize reaches the interface as a notice
// and not as an error.
constexpr std::string_view resize_refused_reason = "远端不支持动态分辨率，已保持当前画面";

// The error is swallowed so that a cancelled timer does not throw when another source wins the
// race. A deadline of time_point::max() amounts to no deadline.
asio::awaitable<void> until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Waits for readiness and reads nothing: the descriptor is an epoll set, which has no bytes of its
// own.
asio::awaitable<void> readable(asio::posix::stream_descriptor& descriptor) {
    std::error_code ignored;
    co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ignored));
}

using SourcesOutcome =
    runtime::RaceOutcome<runtime::CloseReceiver::Outcome, Result<RdpCommand, runtime::ReceiveError>,
                         std::monostate, std::monostate>;

// Whichever comes first: the shutdown flag, a command, the library's handles, the deadline.
asio::awaitable<SourcesOutcome> wait_for_sources(const runtime::CloseReceiver& shutdown,
                                                 RdpCommandReceiver& commands,
                                                 asio::posix::stream_descriptor& descriptor,
                                                 std::chrono::steady_clock::time_point deadline) {
    // The order of these four fixes the indices of the outcome: run_active relies on 0 being the
    // flag and 1 the command.
    auto flag = shutdown.wait();
    auto command = commands.receive();
    auto ready = readable(descriptor);
    auto timer = until(deadline);
    co_return co_await runtime::race(std::move(flag), std::move(command), std::move(ready),
                                     std::move(timer));
}

// The library has already run the reactivation by the time the session hears of it: the
// sequence is finished, and the image resized.
class FinishedActivation final : public ActivationSequence {
  public:
    FinishedActivation(std::uint16_t width, std::uint16_t height)
        : width_(width), height_(height) {}
    // Being finished from the start makes run_activation return before it asks for a PDU or a
    // step, so the two methods below just fill out the interface.
    Progress progress() const override { return Progress::finished; }
    bool expects_pdu() const override { return false; }
    Result<std::vector<std::uint8_t>, ActivationStepFailed> step(
        std::optional<std::vector<std::uint8_t>>) override {
        return std::vector<std::uint8_t>();
    }
    std::uint16_t desktop_width() const override { return width_; }
    std::uint16_t desktop_height() const override { return height_; }

  private:
    std::uint16_t width_;
    std::uint16_t height_;
};

// The library writes to the server itself (its outputs never carry bytes for us to write) and
// reads the reactivation's PDUs itself; only the image is left to the frame handling.
class FreerdpLink final : public ActiveSessionLink {
  public:
    // Holds the view taken when the link is built. emit_painted builds a new link for each batch,
    // since a reactivation may change the buffer and its size.
    explicit FreerdpLink(DesktopImageView image) : image_(image) {}
    // Reports success without sending anything; false would make the frame handling end the
    // session with RemoteDisconnect.
    asio::awaitable<bool> write_to_server(std::vector<std::uint8_t>) override { co_return true; }
    asio::awaitable<std::optional<std::vector<std::uint8_t>>> read_pdu() override {
        co_return std::nullopt;
    }
    // The size comes from the current image, so the resize message announces what the library has
    // already switched to.
    std::unique_ptr<ActivationSequence> start_activation() override {
        return std::make_unique<FinishedActivation>(image_.width, image_.height);
    }
    bool resume_active_stage(const ActivationSequence&) override { return true; }
    // Nothing to do: the view in image_ already shows the resized buffer.
    void replace_desktop_image(std::uint16_t, std::uint16_t) override {}
    DesktopImageView desktop_image() const override { return image_; }

  private:
    DesktopImageView image_;
};

// Keeps an epoll set in step with the library's event handles and our wake event, so that one
// descriptor tells the session's io_context that the library has something to do.
class HandleWatch {
  public:
    // epoll_ is declared first and therefore initialised before the descriptor that takes it over.
    // If creating it fails, the descriptor stays unassigned, so valid() has to be checked before
    // the watch is used.
    explicit HandleWatch(asio::io_context& io)
        : epoll_(::epoll_create1(EPOLL_CLOEXEC)), descriptor_(io) {
        if (epoll_ >= 0) descriptor_.assign(epoll_);
    }
    bool valid() const { return epoll_ >= 0; }
    asio::posix::stream_descriptor& descriptor() { return descriptor_; }

    // Compares the wanted descriptors with the registered ones and changes just the difference.
    // Called before each wait, because the library's handles can change while it processes events.
    void update(rdpContext* context, HANDLE wake) {
        std::array<HANDLE, 64> handles{};
        // One slot is held back for the wake event: at most 63 handles come from the library, and
        // the wake handle then lands at index 63 at the latest. With a count of 0 the wake event
        // is watched alone.
        DWORD count = freerdp_get_event_handles(context, handles.data(), handles.size() - 1);
        handles[count++] = wake;
        // A set, because several handles may share one descriptor and epoll refuses to add the
        // same one twice.
        std::set<int> wanted;
        for (DWORD i = 0; i < count; ++i) {
            const int fd = GetEventFileDescriptor(handles[i]);
            if (fd >= 0) wanted.insert(fd);
        }
        // Drops descriptors that are no longer wanted. erase returns the next position, so the
        // iterator is advanced by hand just in the other branch.
        for (auto fd = registered_.begin(); fd != registered_.end();) {
            if (wanted.count(*fd) == 0) {
                (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, *fd, nullptr);
                fd = registered_.erase(fd);
            } else {
                ++fd;
            }
        }
        for (int fd : wanted) {
            if (registered_.count(fd) != 0) continue;
            epoll_event event{};
            // Level-triggered: a handle that stays signalled makes the next wait return at once,
            // which is why run_active resets the wake event on each pass.
            event.events = EPOLLIN;
            event.data.fd = fd;
            // Remembered just on success, so a descriptor that could not be added is tried again
            // at the next update.
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0) registered_.insert(fd);
        }
    }

  private:
    int epoll_;
    asio::posix::stream_descriptor descriptor_;  // owns and closes epoll_
    std::set<int> registered_;
};

// Gives an empty view while there is no usable buffer; activate recognises that by a side of 0.
DesktopImageView image_of(freerdp* instance) {
    rdpGdi* gdi = instance != nullptr ? instance->context->gdi : nullptr;
    if (gdi == nullptr || gdi->primary_buffer == nullptr || gdi->width <= 0 || gdi->height <= 0) {
        return {};
    }
    // Capped before the narrowing, which would otherwise wrap: a width of 65536 would become 0 and
    // look like no image.
    const auto width = static_cast<std::uint16_t>(std::min(gdi->width, 65535));
    const auto height = static_cast<std::uint16_t>(std::min(gdi->height, 65535));
    // Rows without padding: gdi_init allocates width x 4 bytes a row for 32-bit formats.
    const std::size_t bytes = std::size_t{gdi->stride} * static_cast<std::size_t>(gdi->height);
    return DesktopImageView{width, height, {gdi->primary_buffer, bytes}};
}

}  // namespace

// State that has to outlast single batches: the frame numbering, messages still queued, and the
// size last requested from the server.
struct ActiveFrames {
    FrameState frames;
    std::optional<PendingResize> pending_resize;
};

FreerdpSession::FreerdpSession(asio::io_context& io, RdpSessionInputs& inputs)
    : io_(io), inputs_(inputs), frames_(std::make_unique<ActiveFrames>()) {}

FreerdpSession::~FreerdpSession() {
    // The order matters: disconnect still needs the context, and the context is freed through the
    // instance, so the instance itself goes last. It is null when none was created.
    if (instance_ != nullptr) {
        freerdp_disconnect(instance_);
        freerdp_context_free(instance_);
        freerdp_free(instance_);
    }
    // Taken over from the settings when the library began to connect (hand_over_socket).
    if (handed_over_) free(handover_host_);
    if (wake_event_ != nullptr) CloseHandle(wake_event_);
}

// Blocks until the event is accepted or the session is shutting down. Callers pass a false result
// on, which ends the loop in run_active.
bool FreerdpSession::send_event(RdpEvent event) {
    return block_on(io_, send_rdp_event(inputs_.events, inputs_.shutdown, std::move(event)));
}

bool FreerdpSession::activate() {
    const DesktopImageView image = image_of(instance_);
    if (image.width == 0 || image.height == 0) {
        // Nothing could be shown: the session ends, and the interface is told why.
        block_on(io_, report_rdp_error(inputs_.events, inputs_.shutdown, RdpError::IoFailure));
        return false;
    }
    // Clears marks left from connecting. A stale reactivated_ would make the first emit_painted
    // announce the desktop size a second time.
    dirty_.clear();
    reactivated_ = false;
    queue_resize_frame(frames_->frames, image.width, image.height);
    // Flushed before the connected state is sent, so the interface knows the desktop size by the
    // time it hears of the connection.
    if (!block_on(io_, flush_outgoing_frames(frames_->frames, inputs_.events, inputs_.shutdown))) {
        return false;
    }
    block_on(io_,
             send_rdp_state(inputs_.events, inputs_.shutdown, session::SessionState::connected));
    // Start of the grace period within which a resize may wait for display control.
    activated_at_ = std::chrono::steady_clock::now();
    active_ = true;
    // A resize that came while a prompt was open is applied now (or once display control is up).
    deferred_resize_ = std::exchange(held_resize_, std::nullopt);
    return true;
}

void FreerdpSession::run_active() {
    if (!activate()) return;
    HandleWatch watch(io_);
    if (!watch.valid()) {
        block_on(io_, report_rdp_error(inputs_.events, inputs_.shutdown, RdpError::IoFailure));
        block_on(io_, send_rdp_state(inputs_.events, inputs_.shutdown,
                                     session::SessionState::disconnected));
        return;
    }
    const runtime::CloseReceiver& shutdown = inputs_.shutdown;
    // Serves once before the first wait, so that work left over from connecting does not sit until
    // some handle signals again.
    bool go_on = serve_server() && serve_clipboard() && serve_deferred_resize();
    while (go_on) {
        watch.update(instance_->context, wake_event_);
        // A finite deadline is needed just while a resize waits for display control. With a grace
        // of 3 s and activation at t = 10 s, the wait ends by t = 13 s and serve_deferred_resize
        // can then refuse the resize.
        const auto deadline = deferred_resize_ && !disp_ready_.load()
                                  ? activated_at_ + inputs_.limits.display_control_grace
                                  : std::chrono::steady_clock::time_point::max();
        auto outcome = block_on(
            io_, wait_for_sources(shutdown, inputs_.commands, watch.descriptor(), deadline));
        // The flag is asked again, since it may have been raised while another source won the
        // race.
        if (outcome.first == 0 || shutdown.is_raised()) break;
        // Looked at whichever source came first: a command that finished in the same race has
        // already left its queue and would otherwise be lost.
        auto& received = std::get<1>(outcome.results);
        if (received) {
            if (!received->has_value()) {
                // A closed command queue ends the session; any other receive error is passed over
                // and the loop goes on.
                if (received->error() == runtime::ReceiveError::closed) break;
            } else if (!serve_command(std::move(**received))) {
                break;
            }
        }
        // Reset before serving, not after: a wake set while the work below runs then stays
        // signalled and ends the next wait at once. Resetting afterwards could erase it and leave
        // that work lying.
        ResetEvent(wake_event_);
        go_on = serve_server() && serve_clipboard() && serve_deferred_resize();
    }
    // Reached from each way out of the loop, after any error report, so disconnected is the last
    // state sent here.
    block_on(io_,
             send_rdp_state(inputs_.events, inputs_.shutdown, session::SessionState::disconnected));
}

// False ends the session: for a disconnect, or when serving the command failed in a way the
// session cannot survive.
bool FreerdpSession::serve_command(RdpCommand command) {
    if (auto* input = std::get_if<RdpCommand::Input>(&command.value)) {
        return send_input(input_event_to_fastpath(input_, std::move(input->event)));
    }
    if (std::holds_alternative<RdpCommand::SendCtrlAltDel>(command.value)) {
        return send_input(send_ctrl_alt_del(input_));
    }
    if (const auto* resize = std::get_if<RdpCommand::Resize>(&command.value)) {
        return request_resize(*resize);
    }
    if (auto* write = std::get_if<RdpCommand::ClipboardWrite>(&command.value)) {
        return clipboard_write(std::move(write->text));
    }
    if (std::holds_alternative<RdpCommand::Disconnect>(command.value)) return false;
    // Answers that came after their prompt; a credentials answer's secret goes with it.
    return true;
}

// Sends the events in order. A failed keyboard or plain mouse event ends the session and leaves
// the rest unsent; the other two kinds do not touch sent.
bool FreerdpSession::send_input(const std::vector<FastPathInputEvent>& events) {
    rdpInput* input = instance_->context->input;
    for (const FastPathInputEvent& event : events) {
        bool sent = true;
        if (const auto* key = std::get_if<KeyboardInputEvent>(&event)) {
            sent = freerdp_input_send_keyboard_event(input, key->flags, key->scancode);
        } else if (const auto* mouse = std::get_if<MouseInputEvent>(&event)) {
            sent = freerdp_input_send_mouse_event(input, mouse->flags, mouse->x, mouse->y);
        } else if (const auto* unicode = std::get_if<UnicodeKeyboardInputEvent>(&event)) {
            // A server without Unicode input refuses these; the session goes on without them.
            (void)freerdp_input_send_unicode_keyboard_event(input, unicode->flags,
                                                            unicode->code_unit);
        } else if (const auto* extended = std::get_if<ExtendedMouseInputEvent>(&event)) {
            // Likewise for a server without extended mouse buttons.
            (void)freerdp_input_send_extended_mouse_event(input, extended->flags, extended->x,
                                                          extended->y);
        }
        if (!sent) {
            block_on(io_, report_rdp_error(inputs_.events, inputs_.shutdown, RdpError::IoFailure));
            return false;
        }
    }
    return true;
}

// Has three outcomes: sent to the server, held back until display control is up, or refused with a
// notice. A held request is stored unclamped, replaces an earlier one, and is clamped when it
// comes through here again.
bool FreerdpSession::request_resize(RdpResizeCommand resize) {
    const auto [width, height] = clamp_resize(resize.width, resize.height);
    DispClientContext* disp = disp_.load();
    if (disp != nullptr && disp_ready_.load() && disp->SendMonitorLayout != nullptr) {
        DISPLAY_CONTROL_MONITOR_LAYOUT layout{};
        layout.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
        layout.Width = width;
        layout.Height = height;
        layout.DesktopScaleFactor = desktop_scale_;
        layout.DeviceScaleFactor = device_scale_;
        if (disp->SendMonitorLayout(disp, 1, &layout) == CHANNEL_RC_OK) {
            // Recorded just after a successful send; a completed reactivation clears it.
            frames_->pending_resize = PendingResize{width, height};
            return true;
        }
    } else if (std::chrono::steady_clock::now() <
               activated_at_ + inputs_.limits.display_control_grace) {
        // The server opens display control only after activation: wait for it a little.
        deferred_resize_ = resize;
        return true;
    }
    // Reached when display control is still missing after the grace period, or when sending the
    // layout failed. The session goes on unless the notice cannot be delivered.
    return send_event(RdpEvent{
        RdpStateEvent{session::SessionState::connected, std::string(resize_refused_reason)}});
}

bool FreerdpSession::serve_deferred_resize() {
    if (!deferred_resize_) return true;
    const bool grace_over =
        std::chrono::steady_clock::now() >= activated_at_ + inputs_.limits.display_control_grace;
    // Keeps waiting while neither has happened: display control coming up or the grace period
    // running out.
    if (!disp_ready_.load() && !grace_over) return true;
    // Emptied before request_resize runs, because that call may store the request again if the
    // channel turns out not to be usable yet.
    const RdpResizeCommand resize = *std::exchange(deferred_resize_, std::nullopt);
    if (!disp_ready_.load()) {
        return send_event(RdpEvent{
            RdpStateEvent{session::SessionState::connected, std::string(resize_refused_reason)}});
    }
    return request_resize(resize);
}

bool FreerdpSession::emit_painted(bool terminate) {
    std::vector<StageOutput> outputs;
    // Goes first in the batch, so that the resize message is queued ahead of the areas painted on
    // the new image. The exchange makes each reactivation count once.
    if (std::exchange(reactivated_, false)) outputs.emplace_back(DeactivateAllOutput{});
    for (const PaintedRect& rect : dirty_) {
        // Converts a size to inclusive edges: x = 10 with width 5 gives right = 14, which
        // dirty_rect_of turns back into width 5.
        outputs.emplace_back(GraphicsUpdateOutput{
            rect.x, rect.y, static_cast<std::uint16_t>(rect.x + rect.width - 1),
            static_cast<std::uint16_t>(rect.y + rect.height - 1)});
    }
    dirty_.clear();
    if (terminate) outputs.emplace_back(TerminateOutput{});
    // Nothing painted and nothing to report: the paint time is dropped too, so it cannot be
    // charged to a later batch.
    if (outputs.empty()) {
        painted_at_.reset();
        return true;
    }
    FreerdpLink link(image_of(instance_));
    const bool went_on = block_on(
        io_, emit_frame_updates(std::move(outputs), link, frames_->frames, frames_->pending_resize,
                                inputs_.events, inputs_.shutdown));
    // Measures from the recorded paint time to the end of the flush, so time spent waiting for
    // room in the event queue counts as well.
    if (painted_at_ && inputs_.frame_stats) {
        inputs_.frame_stats->record(std::chrono::steady_clock::now() - *painted_at_);
    }
    painted_at_.reset();
    return went_on;
}

bool FreerdpSession::serve_server() {
    // Lets the library process what has arrived; the painting and reactivation marks are turned
    // into messages afterwards by emit_painted.
    const BOOL processed = freerdp_check_event_handles(instance_->context);
    if (frames_failed_) return false;
    // Either sign ends the session: processing failed, or the library asks to disconnect. The
    // error info is consulted just in that case, to tell a logoff from a lost connection.
    const bool ended = !processed || freerdp_shall_disconnect(instance_);
    const bool logoff = ended && is_server_logoff(freerdp_error_info(instance_));
    // What is left: a reactivation without any painting after it, or the end of the session.
    if (!emit_painted(logoff)) return false;
    // A logoff does not get here, since its terminate output makes emit_painted return false. Any
    // other ending is reported as RemoteDisconnect.
    if (ended) {
        block_on(io_,
                 report_rdp_error(inputs_.events, inputs_.shutdown, RdpError::RemoteDisconnect));
        return false;
    }
    return true;
}

// Returns without a word while the clipboard channel is missing or not ready. The list points at a
// local format entry, which therefore has to live until the call returns.
void FreerdpSession::announce_local_formats() {
    CliprdrClientContext* clip = clip_.load();
    if (clip == nullptr || !clip_ready_.load() || clip->ClientFormatList == nullptr) return;
    CLIPRDR_FORMAT text_format{};
    text_format.formatId = clipboard_unicode_text_format;
    CLIPRDR_FORMAT_LIST list{};
    list.msgType = CB_FORMAT_LIST;
    // With no local text there is nothing to own: an empty list leaves the server's clipboard
    // as it is, where a list with empty text would wipe what was copied there.
    const bool has_text = clipboard_.has_local_text();
    list.numFormats = has_text ? 1 : 0;
    list.formats = has_text ? &text_format : nullptr;
    (void)clip->ClientFormatList(clip, &list);
}

// The result has three cases: an error to show, an empty value for an echo, or text to offer. A
// rejected text costs an error event, and the session goes on if that event is delivered.
bool FreerdpSession::clipboard_write(std::string text) {
    auto allowed = clipboard_to_server(clipboard_sync_, std::move(text));
    if (!allowed) {
        return send_event(
            RdpEvent{RdpErrorEvent{std::string(clipboard_error_message(allowed.error()))}});
    }
    if (!*allowed) return true;  // the echo of what the server just sent
    if (clip_.load() == nullptr) {
        return send_event(RdpEvent{
            RdpErrorEvent{std::string(clipboard_error_message(ClipboardSyncError::Disabled))}});
    }
    if (!clipboard_.set_local_text(**allowed)) {
        return send_event(RdpEvent{
            RdpErrorEvent{std::string(clipboard_error_message(ClipboardSyncError::TooLarge))}});
    }
    // Comes after the text is stored, because the announcement is built from has_local_text and
    // the server may ask for the data in answer to it.
    announce_local_formats();
    return true;
}

bool FreerdpSession::serve_clipboard() {
    if (!clipboard_enabled_) return true;
    // Drains all waiting remote texts before answering the server. An empty result from
    // clipboard_from_server is passed over without an event.
    while (std::optional<std::string> text = clipboard_.take_remote_text()) {
        auto allowed = clipboard_from_server(clipboard_sync_, std::move(*text));
        bool sent = true;
        if (!allowed) {
            sent = send_event(
                RdpEvent{RdpErrorEvent{std::string(clipboard_error_message(allowed.error()))}});
        } else if (*allowed) {
            sent = send_event(RdpEvent{RdpClipboardEvent{std::move(**allowed)}});
        }
        if (!sent) return false;
    }
    CliprdrClientContext* clip = clip_.load();
    // Announces again on request from the channel side, with whatever local text is held at this
    // moment.
    if (clipboard_.take_pending_copy()) announce_local_formats();
    if (clipboard_.take_pending_format_response() && clip != nullptr &&
        clip->ClientFormatDataResponse != nullptr) {
        // Kept in a local, because the response carries a bare pointer to these bytes during the
        // call below.
        const std::vector<std::uint8_t> data = clipboard_.local_text_utf16();
        CLIPRDR_FORMAT_DATA_RESPONSE response{};
        response.msgType = CB_FORMAT_DATA_RESPONSE;
        response.msgFlags = CB_RESPONSE_OK;
        response.dataLen = static_cast<UINT32>(data.size());
        response.requestedFormatData = data.data();
        (void)clip->ClientFormatDataResponse(clip, &response);
    }
    // Asks the server for its data in the noted format; the text itself comes back later through
    // take_remote_text.
    if (std::optional<std::uint32_t> format = clipboard_.take_pending_paste();
        format && clip != nullptr && clip->ClientFormatDataRequest != nullptr) {
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.msgType = CB_FORMAT_DATA_REQUEST;
        request.requestedFormatId = *format;
        (void)clip->ClientFormatDataRequest(clip, &request);
    }
    return true;
}

// Runs one connection from start to end on the calling thread. The inputs are a parameter and so
// outlive the session that refers to them; the session's destructor disconnects and frees the
// library objects on either return.
void run_rdp_connection(asio::io_context& io, RdpSessionInputs inputs) {
    FreerdpSession session(io, inputs);
    auto connected = session.connect();
    if (!connected) {
        // A quiet failure ends without an error event.
        if (!connected.error().quiet) {
            block_on(io, report_rdp_error(inputs.events, inputs.shutdown, connected.error().error));
        }
        return;
    }
    session.run_active();
}

}  // namespace talvik::rdp

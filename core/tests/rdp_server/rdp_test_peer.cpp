/*
 * Serves one RDP client on FreeRDP's server side: run() prepares the peer, loops until the client
 * leaves, the server stops or a command ends the session, and then releases what was set up. Other
 * threads reach the connection through post(), which queues a command and wakes the loop, and
 * interrupt(), which shuts the socket down. FreeRDP's callbacks mostly record what the client sent
 * or set flags, such as `needs_full_drawing_`, that the loop acts on later. Results go to the
 * shared recorder under the connection's id.
 */
#include "rdp_server/rdp_test_peer.hpp"

#include <fcntl.h>
#include <freerdp/channels/wtsvc.h>
#include <freerdp/freerdp.h>
#include <freerdp/settings.h>
#include <freerdp/update.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <winpr/synch.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "rdp_server/rdp_bitmap_tiles.hpp"
#include "rdp_server/utf16_text.hpp"

namespace talvik::testing {

namespace {

constexpr std::uint32_t unicode_text_format = 13;  // CF_UNICODETEXT
// A bitmap update never grows beyond this, whatever the client accepts: a 1920 x 1080 desktop
// still fits one update, so that one animation frame is one update (one EndPaint) at the client.
constexpr std::uint32_t largest_update = 16 * 1024 * 1024;
// Room for the update's own headers.
constexpr std::uint32_t update_header_room = 256;
// Nine 16-bit fields stand before a rectangle's pixels in the update: the four edges, width,
// height, depth, flags and length.
constexpr std::uint32_t bitmap_rectangle_header = 18;
// How long a logged-off client gets to read the end of the session and close its side.
constexpr auto logoff_linger = std::chrono::seconds(5);

// `count` is in UTF-16 units, not bytes.
std::string text_of(const UINT16* units, UINT32 count) {
    if (units == nullptr || count == 0) {
        return {};
    }
    return utf8_from_utf16(reinterpret_cast<const std::uint16_t*>(units), count);
}

// Returns a copy, with an unset (null) setting as empty text, because a std::string must not be
// built from a null pointer.
std::string setting_text(rdpSettings* settings, size_t id) {
    const char* value = freerdp_settings_get_string(settings, id);
    return value ? value : "";
}

// The first flag that is set decides, so with both NLA and TLS on the answer is "nla".
std::string security_name(rdpSettings* settings) {
    if (freerdp_settings_get_bool(settings, FreeRDP_NlaSecurity)) return "nla";
    if (freerdp_settings_get_bool(settings, FreeRDP_TlsSecurity)) return "tls";
    if (freerdp_settings_get_bool(settings, FreeRDP_RdpSecurity)) return "rdp";
    return "";
}

}  // namespace

// FreeRDP allocates this structure and hands it out as an rdpContext pointer. `base` must stay the
// first member, or the cast in of() would read `owner` from the wrong place.
struct RdpTestPeer::Context {
    rdpContext base;
    RdpTestPeer* owner;
};

RdpTestPeer& RdpTestPeer::of(rdpContext* context) {
    return *reinterpret_cast<Context*>(context)->owner;
}

RdpTestPeer& RdpTestPeer::of(freerdp_peer* client) {
    return of(client->context);
}

RdpTestPeer::RdpTestPeer(RdpServerState& state, freerdp_peer* client)
    : state_(state), client_(client) {
    id_ = state_.recorder.add_connection();
    // A manual-reset event, unset at first: it stays signalled until run_commands() has taken the
    // queue. A failure to create it is reported by prepare().
    commands_event_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Programs a test starts later must not hold the connection open.
    ::fcntl(client_->sockfd, F_SETFD, FD_CLOEXEC);
}

// Just the event is closed here. The channels, the socket and the FreeRDP peer are given back by
// release() at the end of run().
RdpTestPeer::~RdpTestPeer() {
    if (commands_event_) {
        CloseHandle(commands_event_);
    }
}

void RdpTestPeer::record(const std::function<void(RdpConnectionRecord&)>& change) {
    state_.recorder.update(id_, change);
}

// Notes the trouble for the test and changes nothing else; the caller decides whether the
// connection goes on.
void RdpTestPeer::problem(const std::string& text) {
    record([&](RdpConnectionRecord& r) { r.problems.push_back(text); });
}

void RdpTestPeer::post(RdpPeerCommand command) {
    std::lock_guard lock(commands_mutex_);
    // Once release() has set this, no loop is left to run the command, so it is dropped.
    if (finished_) {
        return;
    }
    commands_.push_back(std::move(command));
    // Signalled under the same lock as the push, to match the reset in run_commands(): the event
    // is set whenever a command is waiting.
    SetEvent(commands_event_);
}

void RdpTestPeer::interrupt() {
    std::lock_guard lock(socket_mutex_);
    // The flag and its lock keep this from touching a descriptor that release() has closed and the
    // system may have given to something else. Shutting down instead of closing leaves the number
    // taken, while the loop wakes up and sees the connection end.
    if (socket_open_) {
        ::shutdown(client_->sockfd, SHUT_RDWR);
    }
}

void RdpTestPeer::run() {
    if (prepare()) {
        loop();
    }
    // Runs after a failed prepare() too, so release() has to cope with a peer that is only partly
    // set up. `client_` is null afterwards, so run() can be called once.
    release();
}

bool RdpTestPeer::prepare() {
    // Must be set before the context is created: FreeRDP allocates this many bytes, and `owner`
    // lies behind the plain rdpContext.
    client_->ContextSize = sizeof(Context);
    if (!commands_event_ || !freerdp_peer_context_new(client_)) {
        problem("cannot create the peer context");
        return false;
    }
    // The callbacks find this object through `owner`, so it is filled in before anything can call
    // them.
    reinterpret_cast<Context*>(client_->context)->owner = this;
    configure_settings();

    client_->Capabilities = on_capabilities;
    client_->PostConnect = on_post_connect;
    client_->Activate = on_activate;
    client_->Logon = on_logon;
    // The input and update interfaces come into being with the context, so their callbacks cannot
    // be set earlier.
    client_->input->SynchronizeEvent = on_synchronize;
    client_->input->KeyboardEvent = on_keyboard;
    client_->input->UnicodeKeyboardEvent = on_unicode;
    client_->input->MouseEvent = on_mouse;
    client_->input->ExtendedMouseEvent = on_extended_mouse;
    client_->input->FocusInEvent = on_focus_in;
    client_->update->RefreshRect = on_refresh_rect;
    client_->update->SuppressOutput = on_suppress_output;

    // FreeRDP's version of this call takes the peer's context in place of a server name, hence the
    // cast.
    vcm_ = WTSOpenServerA(reinterpret_cast<LPSTR>(client_->context));
    if (!vcm_ || vcm_ == INVALID_HANDLE_VALUE) {
        // Both failure values become null, so that release() needs a single test and does not
        // close an invalid handle.
        vcm_ = nullptr;
        problem("cannot open the virtual channel manager");
        return false;
    }
    if (!client_->Initialize(client_)) {
        problem("cannot initialize the peer");
        return false;
    }
    {
        std::lock_guard lock(state_.mutex);
        // Takes the text that is set at this moment; a later clipboard_text command replaces it
        // for this connection.
        offered_text_ = state_.clipboard_text;
    }
    return true;
}

void RdpTestPeer::configure_settings() {
    rdpSettings* settings = client_->settings;
    const auto& options = state_.options;
    {
        // The certificate can change while the server runs, so both paths are set under one lock
        // and belong to the same certificate.
        std::lock_guard lock(state_.mutex);
        freerdp_settings_set_string(settings, FreeRDP_CertificateFile,
                                    state_.certificate.certificate_file.c_str());
        freerdp_settings_set_string(settings, FreeRDP_PrivateKeyFile,
                                    state_.certificate.key_file.c_str());
    }
    freerdp_settings_set_string(settings, FreeRDP_NtlmSamFile, state_.sam_file.c_str());
    // `nla` gives NLA alone, `tls_only` gives TLS alone, and any other value switches on both and
    // leaves the choice to the negotiation.
    const bool tls = options.security != RdpServerSecurity::nla;
    const bool nla = options.security != RdpServerSecurity::tls_only;
    freerdp_settings_set_bool(settings, FreeRDP_RdpSecurity, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_TlsSecurity, tls);
    freerdp_settings_set_bool(settings, FreeRDP_NlaSecurity, nla);
    freerdp_settings_set_bool(settings, FreeRDP_ExtSecurity, FALSE);

    // The value the negotiation starts from. send_region() reads the setting back and does not
    // rely on 32.
    freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32);
    // Plain bitmaps only: what the client decodes is then exactly what was drawn.
    freerdp_settings_set_bool(settings, FreeRDP_CompressionEnabled, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_RemoteFxCodec, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_NSCodec, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_SupportGraphicsPipeline, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_SurfaceCommandsEnabled, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_FrameMarkerCommandEnabled, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_SupportMultitransport, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_NetworkAutoDetect, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_SupportHeartbeatPdu, FALSE);
    // These two invite the client to send the requests that on_refresh_rect and on_suppress_output
    // receive.
    freerdp_settings_set_bool(settings, FreeRDP_RefreshRect, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_SuppressOutput, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_UnicodeInput, options.unicode_input);
    // One option governs both the extended mouse events and the horizontal wheel.
    freerdp_settings_set_bool(settings, FreeRDP_HasExtendedMouseEvent, options.extended_mouse);
    freerdp_settings_set_bool(settings, FreeRDP_HasHorizontalWheel, options.extended_mouse);
    // 0: FreeRDP offers room for a whole desktop of tiles; the client's answer bounds updates.
    freerdp_settings_set_uint32(settings, FreeRDP_MultifragMaxRequestSize, 0);
}

// Returns the time to the nearest thing that is due, or nothing if the loop may sleep until a
// handle is signalled.
std::optional<std::chrono::milliseconds> RdpTestPeer::next_wait() const {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    std::optional<milliseconds> wait;
    const auto consider = [&](steady_clock::time_point due) {
        // Rounded up: 0.4 ms left becomes 1 ms. Rounding down would give 0, and the loop would
        // spin until the moment came. Something overdue gives 0, so the loop goes on at once.
        const auto left = due <= now ? milliseconds(0) : ceil<milliseconds>(due - now);
        if (!wait || left < *wait) {
            wait = left;
        }
    };
    if (client_->activated && state_.options.animate) {
        consider(next_animation_frame_);
    }
    if (logoff_due_) {
        consider(*logoff_due_);
    }
    if (pending_resize_ && !client_->activated) {
        // Retried once the reactivation in progress has finished.
        consider(now + milliseconds(20));
    }
    return wait;
}

// After each wait the loop does not ask which handle woke it but goes through its sources in turn:
// the stop event, the client's data, the channels, the commands, the drawing, the animation and
// the timed logoff. The client's data comes before the commands and the drawing, so that an
// activation that has just arrived already counts for them.
void RdpTestPeer::loop() {
    while (!ending_) {
        // Collected anew on each pass, because the transport decides how many handles it has and
        // the clipboard's handle appears later.
        std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> handles{};
        DWORD count = 0;
        handles[count++] = state_.stop_event;
        handles[count++] = commands_event_;
        // The 4 slots held back are for the stop event, the command event, the channel manager and
        // the clipboard, so the array cannot overflow.
        const DWORD transport =
            client_->GetEventHandles(client_, &handles[count], MAXIMUM_WAIT_OBJECTS - 4);
        if (transport == 0) {
            problem("no transport event handles");
            return;
        }
        count += transport;
        handles[count++] = WTSVirtualChannelManagerGetEventHandle(vcm_);
        if (clipboard_started_) {
            handles[count++] = cliprdr_->GetEventHandle(cliprdr_);
        }
        const auto wait = next_wait();
        const DWORD status = WaitForMultipleObjects(
            count, handles.data(), FALSE, wait ? static_cast<DWORD>(wait->count()) : INFINITE);
        if (status == WAIT_FAILED) {
            problem("waiting failed");
            return;
        }
        // Checked ahead of the other work, so a stopping server does not first handle what the
        // client sent.
        if (WaitForSingleObject(state_.stop_event, 0) == WAIT_OBJECT_0) {
            return;
        }
        if (!read_from_client()) {
            return;  // the client left, or the connection sequence failed (NLA refused)
        }
        if (!WTSVirtualChannelManagerCheckFileDescriptor(vcm_)) {
            problem("virtual channel manager failed");
            return;
        }
        // The wait may have ended for another reason, so the clipboard's own event is tested
        // without waiting.
        if (clipboard_started_ &&
            WaitForSingleObject(cliprdr_->GetEventHandle(cliprdr_), 0) == WAIT_OBJECT_0) {
            if (const UINT error = cliprdr_->CheckEventHandle(cliprdr_); error != CHANNEL_RC_OK) {
                // A failed clipboard is noted, but the connection itself carries on.
                problem("clipboard channel failed: " + std::to_string(error));
            }
        }
        // Tried on each pass, since the client becomes active, and the dynamic channel ready, at
        // some later pass.
        start_channels();
        run_commands();
        // A logoff or drop among the commands has shut down the sending side, so nothing more may
        // be drawn.
        if (ending_) {
            return;
        }
        // Several requests for a full picture between two passes end in one drawing. An animated
        // desktop needs none, as each of its frames covers the whole desktop.
        if (client_->activated && needs_full_drawing_ && !state_.options.animate) {
            needs_full_drawing_ = false;
            if (send_region(0, 0, image_->width(), image_->height())) {
                record([](RdpConnectionRecord& r) { ++r.drawings_sent; });
            }
        }
        step_animation();
        if (logoff_due_ && std::chrono::steady_clock::now() >= *logoff_due_) {
            // Cleared so that the deadline fires once.
            logoff_due_.reset();
            log_off(state_.options.logoff_error_info);
        }
    }
}

// FreeRDP reads and handles what has arrived, and calls the peer and input callbacks from inside
// this call. False makes the loop end without a recorded problem, since a client that leaves is a
// normal end.
bool RdpTestPeer::read_from_client() {
    return client_->CheckFileDescriptor(client_) == TRUE;
}

// Takes the connection down in the reverse order of its dependencies: first no new commands, then
// the channels, the channel manager they were opened on, the socket, and finally the context and
// the peer.
void RdpTestPeer::release() {
    {
        std::lock_guard lock(commands_mutex_);
        // From here on post() refuses commands, including those that the display channel's thread
        // may still send.
        finished_ = true;
        commands_.clear();
    }
    if (disp_) {
        // Close matches a successful Open. A context whose Open failed is merely freed. The
        // clipboard below follows the same rule.
        if (display_control_started_) {
            disp_->Close(disp_);
        }
        disp_server_context_free(disp_);
        disp_ = nullptr;
    }
    if (cliprdr_) {
        if (clipboard_started_) {
            cliprdr_->Close(cliprdr_);
        }
        cliprdr_server_context_free(cliprdr_);
        cliprdr_ = nullptr;
    }
    if (vcm_) {
        WTSCloseServer(vcm_);
        vcm_ = nullptr;
    }
    {
        // The lock is held until `socket_open_` is false, so that interrupt() either finds a
        // descriptor that is still open or leaves it alone.
        std::lock_guard lock(socket_mutex_);
        // Without a context FreeRDP has no transport that could close the socket, so the
        // descriptor is closed directly.
        if (client_->context) {
            client_->Disconnect(client_);
        } else {
            ::close(client_->sockfd);
        }
        socket_open_ = false;
    }
    if (client_->context) {
        freerdp_peer_context_free(client_);
    }
    // FreeRDP copies the NLA identity into the peer and never frees the copy.
    free(client_->identity.User);
    free(client_->identity.Domain);
    free(client_->identity.Password);
    freerdp_peer_free(client_);
    client_ = nullptr;
    // Recorded last: a test that sees `ended` knows that the socket is closed and the peer is
    // freed.
    record([](RdpConnectionRecord& r) { r.ended = true; });
}

// The channels start once the client is active: the clipboard's monitor-ready then reaches a
// client whose channel is set up, and dynamic channels need the drdynvc channel that FreeRDP
// opens only after activation.
void RdpTestPeer::start_channels() {
    if (!client_->activated) {
        return;
    }
    // A context whose Open failed stays in `cliprdr_`, which keeps the next pass from starting the
    // channel again. `disp_` does the same for the display channel.
    if (state_.options.clipboard && !clipboard_started_ && !cliprdr_ &&
        WTSVirtualChannelManagerIsChannelJoined(vcm_, "cliprdr")) {
        start_clipboard();
    }
    // Being joined is not enough here: a dynamic channel can be opened only after drdynvc has
    // finished its own handshake.
    if (state_.options.display_control && !display_control_started_ && !disp_ &&
        WTSVirtualChannelManagerIsChannelJoined(vcm_, "drdynvc") &&
        WTSVirtualChannelManagerGetDrdynvcState(vcm_) == DRDYNVC_STATE_READY) {
        start_display_control();
    }
}

void RdpTestPeer::start_clipboard() {
    cliprdr_ = cliprdr_server_context_new(vcm_);
    if (!cliprdr_) {
        problem("cannot create the clipboard channel");
        return;
    }
    // The static channel callbacks get back to this object through `custom`.
    cliprdr_->custom = this;
    cliprdr_->rdpcontext = client_->context;
    cliprdr_->useLongFormatNames = TRUE;
    cliprdr_->streamFileClipEnabled = FALSE;
    cliprdr_->fileClipNoFilePaths = FALSE;
    cliprdr_->canLockClipData = FALSE;
    cliprdr_->autoInitializationSequence = FALSE;
    cliprdr_->ClientCapabilities = on_client_capabilities;
    cliprdr_->ClientFormatList = on_client_format_list;
    cliprdr_->ClientFormatListResponse = on_client_format_list_response;
    cliprdr_->ClientFormatDataRequest = on_client_format_data_request;
    cliprdr_->ClientFormatDataResponse = on_client_format_data_response;
    if (cliprdr_->Open(cliprdr_) != CHANNEL_RC_OK) {
        problem("cannot open the clipboard channel");
        return;
    }
    // Set before the first messages go out: the loop now waits on the channel's handle, and
    // release() closes the channel even if the exchange below fails.
    clipboard_started_ = true;
    // The channel's own thread would send these; it runs on this thread instead, so that every
    // callback does too.
    CLIPRDR_GENERAL_CAPABILITY_SET general{};
    general.capabilitySetType = CB_CAPSTYPE_GENERAL;
    general.capabilitySetLength = CB_CAPSTYPE_GENERAL_LEN;
    general.version = CB_CAPS_VERSION_2;
    // Goes with `useLongFormatNames` above: the flag settles how names are laid out in the format
    // lists of both sides.
    general.generalFlags = CB_USE_LONG_FORMAT_NAMES;
    CLIPRDR_CAPABILITIES capabilities{};
    capabilities.msgType = CB_CLIP_CAPS;
    // 4 bytes for the number of sets and its padding, and 12 for the general set: 16.
    capabilities.dataLen = 4 + CB_CAPSTYPE_GENERAL_LEN;
    capabilities.cCapabilitiesSets = 1;
    capabilities.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
    CLIPRDR_MONITOR_READY ready{};
    ready.msgType = CB_MONITOR_READY;
    // The protocol wants the capabilities first. The client answers the monitor-ready message with
    // its format list, and that makes `clipboard_ready_` true.
    if (cliprdr_->ServerCapabilities(cliprdr_, &capabilities) != CHANNEL_RC_OK ||
        cliprdr_->MonitorReady(cliprdr_, &ready) != CHANNEL_RC_OK) {
        problem("cannot start the clipboard exchange");
    }
}

void RdpTestPeer::start_display_control() {
    disp_ = disp_server_context_new(vcm_);
    if (!disp_) {
        problem("cannot create the display control channel");
        return;
    }
    disp_->custom = this;
    disp_->rdpcontext = client_->context;
    // The protocol multiplies these three values into the largest total area: 16 x 8192 x 8192
    // pixels.
    disp_->MaxNumMonitors = 16;
    disp_->MaxMonitorAreaFactorA = 8192;
    disp_->MaxMonitorAreaFactorB = 8192;
    // Set before Open, since the channel's thread may call it as soon as the channel is running.
    disp_->DispMonitorLayout = on_monitor_layout;
    if (disp_->Open(disp_) != CHANNEL_RC_OK) {
        problem("cannot open the display control channel");
        return;
    }
    display_control_started_ = true;
    if (disp_->DisplayControlCaps(disp_) != CHANNEL_RC_OK) {
        problem("cannot send the display control caps");
        return;
    }
    // Recorded after the caps are sent, because a client waits for them before it sends a layout.
    record([](RdpConnectionRecord& r) { r.display_control_ready = true; });
}

void RdpTestPeer::run_commands() {
    std::deque<RdpPeerCommand> commands;
    {
        std::lock_guard lock(commands_mutex_);
        // The queue is emptied in one step and the commands run without the lock, so post() does
        // not have to wait for a slow drawing or a logoff.
        commands.swap(commands_);
        // Reset under the lock that guards the queue: a command posted afterwards sets the event
        // again, and no wake-up is lost.
        ResetEvent(commands_event_);
    }
    for (const auto& command : commands) {
        if (ending_) {
            return;
        }
        run_command(command);
    }
    // A resize waits here until the client is active. If 800 x 600 and 1024 x 768 arrive in one
    // batch, the second has replaced the first and is the one carried out.
    if (pending_resize_ && client_->activated && !ending_) {
        const auto [width, height] = *pending_resize_;
        pending_resize_.reset();
        apply_resize(width, height);
    }
}

void RdpTestPeer::run_command(const RdpPeerCommand& command) {
    switch (command.kind) {
        case RdpPeerCommand::Kind::clipboard_text:
            // Kept even if the clipboard is not ready yet; the offer is then made when the
            // client's first format list arrives.
            offered_text_ = command.text;
            offer_clipboard_text();
            break;
        case RdpPeerCommand::Kind::draw:
            if (!image_) {
                break;  // the activation draws the paints from the shared list
            }
            for (std::size_t i = 0; i < command.paints.size(); ++i) {
                // rebuild_image() may already have taken paints from the shared list that are
                // still queued as commands, and repeating one could cover a later paint. With 3
                // applied, a command of two paints that starts at 2 skips its first, paints the
                // one at index 3 and leaves the count at 4.
                if (command.first_paint + i >= paints_applied_) {
                    image_->paint(command.paints[i]);
                    paints_applied_ = command.first_paint + i + 1;
                }
            }
            // If a full drawing is due, it will carry these paints as well, and an animated
            // desktop would paint over them.
            if (client_->activated && !state_.options.animate && !needs_full_drawing_) {
                bool sent = true;
                for (const auto& paint : command.paints) {
                    const std::uint32_t right =
                        std::min<std::uint32_t>(paint.x + paint.width, image_->width());
                    const std::uint32_t bottom =
                        std::min<std::uint32_t>(paint.y + paint.height, image_->height());
                    // A paint that lies wholly off the desktop has nothing to send;
                    // rdp_bitmap_tiles needs a rectangle on the desktop.
                    if (paint.x < right && paint.y < bottom) {
                        // send_region() stands on the left, so that the remaining paints are still
                        // sent after one has failed.
                        sent = send_region(paint.x, paint.y, right - paint.x, bottom - paint.y) &&
                               sent;
                    }
                }
                if (sent) {
                    // Counts the command once, however many paints it holds.
                    record([](RdpConnectionRecord& r) { ++r.drawings_sent; });
                }
            }
            break;
        case RdpPeerCommand::Kind::resize:
            // Only noted: an activation may still be in progress, so run_commands() applies it
            // when the client is active.
            pending_resize_ = {command.width, command.height};
            break;
        case RdpPeerCommand::Kind::logoff:
            log_off(command.error_info);
            break;
        case RdpPeerCommand::Kind::drop:
            drop();
            break;
    }
}

void RdpTestPeer::apply_resize(std::uint16_t width, std::uint16_t height) {
    rdpSettings* settings = client_->settings;
    if (!freerdp_settings_get_bool(settings, FreeRDP_DesktopResize)) {
        problem("the client does not support desktop resize");
        return;
    }
    // The new size must be in the settings first, as the Demand Active that follows announces it.
    freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, width);
    freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, height);
    // Deactivate All, then a new Demand Active: the client answers with Confirm Active and the
    // finalization PDUs, and on_activate runs again with the new size.
    if (!client_->update->DesktopResize(client_->context)) {
        problem("cannot start the reactivation");
        // The client may be left between two activations, so the connection is given up.
        ending_ = true;
    }
}

void RdpTestPeer::log_off(std::uint32_t error_info) {
    // Has to come before Close, which sends this code to the client along with the end of the
    // session.
    freerdp_set_error_info(client_->context->rdp, error_info);
    if (!client_->Close(client_)) {
        problem("cannot send the end of the session");
    }
    // Recorded before the wait below, which can take as long as `logoff_linger`.
    record([](RdpConnectionRecord& r) { r.logged_off = true; });
    drain_until_client_closes();
    ending_ = true;
}

// Breaks the connection without a word: unlike log_off(), it sends the client no message about the
// end of the session.
void RdpTestPeer::drop() {
    {
        std::lock_guard lock(socket_mutex_);
        ::shutdown(client_->sockfd, SHUT_RDWR);
    }
    ending_ = true;
}

// Closing at once, with the client's last PDUs unread, would reset the connection and could
// take from the client what it has not read yet. So the server closes its sending side and waits
// for the client to close, throwing away what still arrives.
void RdpTestPeer::drain_until_client_closes() {
    const int fd = client_->sockfd;
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + logoff_linger;
    std::array<char, 4096> buffer{};
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        // Waits in steps of 100 ms, so that a stopping server is not held up for the whole linger
        // time. A signal that interrupts the wait is no error.
        if (::poll(&ready, 1, 100) < 0 && errno != EINTR) {
            return;
        }
        if (WaitForSingleObject(state_.stop_event, 0) == WAIT_OBJECT_0) {
            return;
        }
        if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // The bytes are read past FreeRDP and dropped undecoded. 0 means that the client has
            // closed its side, which is what this waits for.
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return;
            }
        }
    }
}

void RdpTestPeer::step_animation() {
    if (!state_.options.animate || !client_->activated || ending_ || !image_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The loop also wakes for input and commands, so most passes may come too early for a frame.
    if (now < next_animation_frame_) {
        return;
    }
    image_->animate(animation_frame_);
    if (!send_region(0, 0, image_->width(), image_->height())) {
        // Ends the connection, whereas a failed ordinary drawing only goes uncounted.
        ending_ = true;
        return;
    }
    ++animation_frame_;
    // Counted from now and not from the moment the frame was due, so a slow client does not get a
    // burst of late frames.
    next_animation_frame_ = now + state_.options.animation_interval;
    record([](RdpConnectionRecord& r) { ++r.animation_frames; });
}

void RdpTestPeer::rebuild_image() {
    rdpSettings* settings = client_->settings;
    // Starts from a fresh background in the size just negotiated; the old picture is not scaled or
    // copied.
    image_.emplace(freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth),
                   freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight),
                   state_.options.background);
    // Held until the count is stored, so that `paints_applied_` matches exactly what was painted.
    // Paints added later arrive as draw commands with higher indexes.
    std::lock_guard lock(state_.mutex);
    for (const auto& paint : state_.paints) {
        image_->paint(paint);
    }
    paints_applied_ = state_.paints.size();
}

// Cuts the region into tiles and packs them, in order, into as many updates as the client's size
// limit calls for. On a failure it returns false at once; updates sent before that stay sent.
bool RdpTestPeer::send_region(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                              std::uint32_t height) {
    rdpSettings* settings = client_->settings;
    const std::uint32_t depth = freerdp_settings_get_uint32(settings, FreeRDP_ColorDepth);
    if (!rdp_tile_depth_supported(depth)) {
        problem("unsupported colour depth " + std::to_string(depth));
        return false;
    }
    // If the client accepts 65536 bytes, 65280 remain. A full 64 x 64 tile at 32 bits takes 16384
    // + 18 = 16402, so three fit and the fourth starts the next update.
    const std::uint32_t budget =
        std::min(freerdp_settings_get_uint32(settings, FreeRDP_MultifragMaxRequestSize),
                 largest_update) -
        update_header_room;
    const auto tiles = rdp_bitmap_tiles(*image_, x, y, width, height, depth);
    std::size_t first = 0;
    while (first < tiles.size()) {
        std::vector<BITMAP_DATA> rectangles;
        std::uint32_t size = 0;
        std::size_t next = first;
        while (next < tiles.size()) {
            const auto& tile = tiles[next];
            const auto tile_size =
                static_cast<std::uint32_t>(tile.data.size()) + bitmap_rectangle_header;
            // The first tile goes in whatever its size, so that each update makes progress and the
            // outer loop ends.
            if (!rectangles.empty() && size + tile_size > budget) {
                break;
            }
            BITMAP_DATA data{};
            data.destLeft = tile.x;
            data.destTop = tile.y;
            // The edges are inclusive: x 64 and width 64 give 127.
            data.destRight = tile.x + tile.width - 1u;
            data.destBottom = tile.y + tile.height - 1u;
            // The padded width describes the data, while the edges above keep the true size, so
            // the client leaves out the padding: a tile 10 wide has rows of 12 pixels.
            data.width = tile.bitmap_width;
            data.height = tile.height;
            data.bitsPerPixel = depth;
            data.bitmapLength = static_cast<UINT32>(tile.data.size());
            // The structure wants a non-const pointer. The bytes belong to `tiles`, which lives
            // until the function returns.
            data.bitmapDataStream = const_cast<BYTE*>(tile.data.data());
            data.compressed = FALSE;
            rectangles.push_back(data);
            size += tile_size;
            ++next;
        }
        BITMAP_UPDATE update{};
        update.count = static_cast<UINT32>(rectangles.size());
        update.number = update.count;
        // Taken once the vector is complete, since an earlier push_back could have moved the
        // elements.
        update.rectangles = rectangles.data();
        update.skipCompression = TRUE;
        if (!client_->update->BitmapUpdate(client_->context, &update)) {
            problem("cannot send a bitmap update");
            return false;
        }
        // Counted per update, so one region can add more than one.
        record([](RdpConnectionRecord& r) { ++r.bitmap_updates; });
        first = next;
    }
    return true;
}

// Announces just the format. The text itself goes out when the client asks for it in
// on_client_format_data_request. Without a ready channel or a text this does nothing.
void RdpTestPeer::offer_clipboard_text() {
    if (!clipboard_ready_ || !offered_text_) {
        return;
    }
    CLIPRDR_FORMAT format{};
    format.formatId = unicode_text_format;
    CLIPRDR_FORMAT_LIST list{};
    list.msgType = CB_FORMAT_LIST;
    list.numFormats = 1;
    list.formats = &format;
    if (cliprdr_->ServerFormatList(cliprdr_, &list) != CHANNEL_RC_OK) {
        problem("cannot announce the clipboard text");
        return;
    }
    record([](RdpConnectionRecord& r) { ++r.server_text_offers; });
}

// FreeRDP's callbacks, all on the connection's thread except the display layout.

BOOL RdpTestPeer::on_capabilities(freerdp_peer* client) {
    RdpTestPeer& peer = of(client);
    // A fixed size from the options replaces the one the client asked for; otherwise the client's
    // size stands.
    if (const auto& size = peer.state_.options.desktop_size) {
        freerdp_settings_set_uint32(client->settings, FreeRDP_DesktopWidth, size->width);
        freerdp_settings_set_uint32(client->settings, FreeRDP_DesktopHeight, size->height);
    }
    return TRUE;
}

// Notes the security in use and, after NLA, the proven user. It takes no decision about the login
// itself.
BOOL RdpTestPeer::on_logon(freerdp_peer* client, SEC_WINNT_AUTH_IDENTITY* identity,
                           BOOL automatic) {
    RdpTestPeer& peer = of(client);
    const std::string security = security_name(client->settings);
    // After NLA the identity is the one CredSSP proved; otherwise the logon data only comes
    // with the Client Info PDU (on_post_connect).
    const bool from_nla = automatic && identity != nullptr;
    const std::string user = from_nla ? text_of(identity->User, identity->UserLength) : "";
    const std::string domain = from_nla ? text_of(identity->Domain, identity->DomainLength) : "";
    peer.record([&](RdpConnectionRecord& r) {
        r.security = security;
        if (from_nla) {
            r.username = user;
            r.domain = domain;
        }
    });
    return TRUE;
}

BOOL RdpTestPeer::on_post_connect(freerdp_peer* client) {
    RdpTestPeer& peer = of(client);
    rdpSettings* settings = client->settings;
    const bool nla = freerdp_settings_get_bool(settings, FreeRDP_NlaSecurity);
    const std::string user = setting_text(settings, FreeRDP_Username);
    const std::string domain = setting_text(settings, FreeRDP_Domain);
    const std::string password = setting_text(settings, FreeRDP_Password);
    peer.record([&](RdpConnectionRecord& r) {
        r.connected = true;
        // After NLA the name that on_logon stored is kept, and the Client Info data does not
        // overwrite it. The password is taken from the Client Info data in both cases.
        if (!nla || r.username.empty()) {
            r.username = user;
            r.domain = domain;
        }
        r.password = password;
    });
    return TRUE;
}

// Runs after the first activation and again after a resize. It brings the image up to the current
// size and leaves the sending to the loop.
BOOL RdpTestPeer::on_activate(freerdp_peer* client) {
    RdpTestPeer& peer = of(client);
    rdpSettings* settings = client->settings;
    const RdpDesktopSize size{freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth),
                              freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight)};
    const RdpClientSettingsRecord announced = peer.client_settings();
    bool first = false;
    peer.record([&](RdpConnectionRecord& r) {
        // An empty list marks the first activation. Only then are the client's settings stored and
        // the logoff timer started, so a resize neither replaces the settings nor extends the
        // session.
        first = r.activations.empty();
        r.activations.push_back(size);
        if (first) r.client = announced;
    });
    // At an unchanged size the image is kept, since it already holds the paints applied so far.
    if (!peer.image_ || peer.image_->width() != size.width ||
        peer.image_->height() != size.height) {
        peer.rebuild_image();
    }
    peer.needs_full_drawing_ = true;
    if (first && peer.state_.options.logoff_after) {
        peer.logoff_due_ = std::chrono::steady_clock::now() + *peer.state_.options.logoff_after;
    }
    return TRUE;
}

// Copies the settings into plain values, so that the record stays readable after release() has
// freed the FreeRDP objects.
RdpClientSettingsRecord RdpTestPeer::client_settings() const {
    rdpSettings* settings = client_->settings;
    const auto u32 = [settings](size_t id) { return freerdp_settings_get_uint32(settings, id); };
    const auto flag = [settings](size_t id) {
        return freerdp_settings_get_bool(settings, id) != 0;
    };
    RdpClientSettingsRecord c;
    c.client_build = u32(FreeRDP_ClientBuild);
    c.client_name = setting_text(settings, FreeRDP_ClientHostname);
    c.client_product_id = setting_text(settings, FreeRDP_ClientProductId);
    c.keyboard_type = u32(FreeRDP_KeyboardType);
    c.keyboard_subtype = u32(FreeRDP_KeyboardSubType);
    c.keyboard_function_keys = u32(FreeRDP_KeyboardFunctionKey);
    c.keyboard_layout = u32(FreeRDP_KeyboardLayout);
    c.connection_type = u32(FreeRDP_ConnectionType);
    c.color_depth = u32(FreeRDP_ColorDepth);
    c.os_major_type = u32(FreeRDP_OsMajorType);
    c.desktop_scale_factor = u32(FreeRDP_DesktopScaleFactor);
    c.device_scale_factor = u32(FreeRDP_DeviceScaleFactor);
    c.requested_protocols = u32(FreeRDP_RequestedProtocols);
    c.performance_flags = u32(FreeRDP_PerformanceFlags);
    c.ime_file_name = setting_text(settings, FreeRDP_ImeFileName);
    c.client_directory = setting_text(settings, FreeRDP_ClientDir);
    c.alternate_shell = setting_text(settings, FreeRDP_AlternateShell);
    c.working_directory = setting_text(settings, FreeRDP_ShellWorkingDirectory);
    c.auto_logon = flag(FreeRDP_AutoLogonEnabled);
    c.audio_playback = flag(FreeRDP_AudioPlayback);
    c.audio_capture = flag(FreeRDP_AudioCapture);
    c.remote_console_audio = flag(FreeRDP_RemoteConsoleAudio);
    c.remote_application_mode = flag(FreeRDP_RemoteApplicationMode);
    c.compression = flag(FreeRDP_CompressionEnabled);
    // Either of the two drawing flags is enough to count as lossy.
    c.lossy_bitmaps =
        flag(FreeRDP_DrawAllowDynamicColorFidelity) || flag(FreeRDP_DrawAllowColorSubsampling);
    c.remotefx = flag(FreeRDP_RemoteFxCodec);
    c.nscodec = flag(FreeRDP_NSCodec);
    c.graphics_pipeline = flag(FreeRDP_SupportGraphicsPipeline);
    // Needs an open `vcm_`; prepare() opens it before the peer is initialized, and thus before any
    // activation.
    c.joined_clipboard = WTSVirtualChannelManagerIsChannelJoined(vcm_, "cliprdr") != 0;
    c.joined_dynamic_channels = WTSVirtualChannelManagerIsChannelJoined(vcm_, "drdynvc") != 0;
    return c;
}

void RdpTestPeer::record_input(const RdpInputRecord& input) {
    // Appended, so the list keeps the order in which the input was handled.
    record([&](RdpConnectionRecord& r) { r.inputs.push_back(input); });
}

// The event carries lock-key states and no key or position, so the other numbers are 0. Like the
// input callbacks below, it returns TRUE to let the connection go on.
BOOL RdpTestPeer::on_synchronize(rdpInput* input, UINT32 flags) {
    of(input->context)
        .record_input({RdpInputKind::synchronize, 0, static_cast<std::uint16_t>(flags), 0, 0});
    return TRUE;
}

BOOL RdpTestPeer::on_focus_in(rdpInput* input, UINT16 toggle_states) {
    of(input->context).record_input({RdpInputKind::focus_in, 0, toggle_states, 0, 0});
    return TRUE;
}

BOOL RdpTestPeer::on_keyboard(rdpInput* input, UINT16 flags, UINT16 code) {
    of(input->context).record_input(keyboard_input(flags, code));
    return TRUE;
}

BOOL RdpTestPeer::on_unicode(rdpInput* input, UINT16 flags, UINT16 code) {
    of(input->context).record_input(unicode_input(flags, code));
    return TRUE;
}

BOOL RdpTestPeer::on_mouse(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y) {
    of(input->context).record_input(mouse_input(flags, x, y));
    return TRUE;
}

BOOL RdpTestPeer::on_extended_mouse(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y) {
    of(input->context).record_input(extended_mouse_input(flags, x, y));
    return TRUE;
}

BOOL RdpTestPeer::on_refresh_rect(rdpContext* context, BYTE count, const RECTANGLE_16* areas) {
    RdpTestPeer& peer = of(context);
    peer.record([](RdpConnectionRecord& r) { ++r.refresh_requests; });
    // The areas are not used to redraw just a part: a request that names at least one leads to a
    // full drawing. An empty request is counted but draws nothing.
    if (peer.image_ && count > 0 && areas != nullptr) {
        peer.needs_full_drawing_ = true;
    }
    return TRUE;
}

// The request is accepted and has no effect, so drawing goes on while the client has asked for
// silence.
BOOL RdpTestPeer::on_suppress_output(rdpContext*, BYTE, const RECTANGLE_16*) {
    return TRUE;
}

UINT RdpTestPeer::on_client_capabilities(CliprdrServerContext*, const CLIPRDR_CAPABILITIES*) {
    return CHANNEL_RC_OK;
}

// Handles the client's announcement in a fixed order: record it, answer it, make the server's own
// first offer, and then ask for the client's text if the options want it.
UINT RdpTestPeer::on_client_format_list(CliprdrServerContext* context,
                                        const CLIPRDR_FORMAT_LIST* list) {
    auto& peer = *static_cast<RdpTestPeer*>(context->custom);
    std::vector<std::uint32_t> formats;
    for (UINT32 i = 0; i < list->numFormats; ++i) {
        formats.push_back(list->formats[i].formatId);
    }
    peer.record([&](RdpConnectionRecord& r) {
        r.client_format_lists.push_back(formats);
        r.clipboard_ready = true;
    });
    CLIPRDR_FORMAT_LIST_RESPONSE response{};
    response.msgType = CB_FORMAT_LIST_RESPONSE;
    response.msgFlags = CB_RESPONSE_OK;
    const UINT answered = context->ServerFormatListResponse(context, &response);
    if (answered != CHANNEL_RC_OK) {
        return answered;
    }
    // The first list shows that the client has finished its start, so text that was waiting is
    // offered now. Later texts are offered by run_command().
    if (!peer.clipboard_ready_) {
        peer.clipboard_ready_ = true;
        peer.offer_clipboard_text();
    }
    const bool has_text =
        std::find(formats.begin(), formats.end(), unicode_text_format) != formats.end();
    if (has_text && peer.state_.options.fetch_client_clipboard) {
        CLIPRDR_FORMAT_DATA_REQUEST request{};
        request.msgType = CB_FORMAT_DATA_REQUEST;
        // The request's body is a single 32-bit format id.
        request.dataLen = 4;
        request.requestedFormatId = unicode_text_format;
        // The text comes back later, in on_client_format_data_response.
        return context->ServerFormatDataRequest(context, &request);
    }
    return CHANNEL_RC_OK;
}

UINT RdpTestPeer::on_client_format_list_response(CliprdrServerContext*,
                                                 const CLIPRDR_FORMAT_LIST_RESPONSE*) {
    return CHANNEL_RC_OK;
}

UINT RdpTestPeer::on_client_format_data_request(CliprdrServerContext* context,
                                                const CLIPRDR_FORMAT_DATA_REQUEST* request) {
    auto& peer = *static_cast<RdpTestPeer*>(context->custom);
    peer.record([](RdpConnectionRecord& r) { ++r.server_text_requests; });
    CLIPRDR_FORMAT_DATA_RESPONSE response{};
    response.msgType = CB_FORMAT_DATA_RESPONSE;
    // Declared outside the branch because the response points into it until it has been sent.
    std::vector<std::uint8_t> data;
    if (request->requestedFormatId == unicode_text_format && peer.offered_text_) {
        data = utf16le_bytes(*peer.offered_text_, true);
        response.msgFlags = CB_RESPONSE_OK;
        response.dataLen = static_cast<UINT32>(data.size());
        response.requestedFormatData = data.data();
    } else {
        // Another format, or no text at all, still gets an answer, so the client is not left
        // waiting.
        response.msgFlags = CB_RESPONSE_FAIL;
    }
    return context->ServerFormatDataResponse(context, &response);
}

UINT RdpTestPeer::on_client_format_data_response(CliprdrServerContext* context,
                                                 const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
    auto& peer = *static_cast<RdpTestPeer*>(context->custom);
    if ((response->msgFlags & CB_RESPONSE_OK) == 0 || response->requestedFormatData == nullptr) {
        peer.problem("the client failed a clipboard data request");
        // The refusal is recorded as a problem, but the channel is kept alive.
        return CHANNEL_RC_OK;
    }
    // `dataLen` counts bytes here, not UTF-16 units.
    const std::string text = utf8_from_utf16le(response->requestedFormatData, response->dataLen);
    peer.record([&](RdpConnectionRecord& r) { r.client_texts.push_back(text); });
    return CHANNEL_RC_OK;
}

// On the display channel's own thread: the connection's thread does the resize.
UINT RdpTestPeer::on_monitor_layout(DispServerContext* context,
                                    const DISPLAY_CONTROL_MONITOR_LAYOUT_PDU* pdu) {
    auto& peer = *static_cast<RdpTestPeer*>(context->custom);
    std::vector<RdpMonitorRecord> monitors;
    for (UINT32 i = 0; i < pdu->NumMonitors; ++i) {
        const auto& m = pdu->Monitors[i];
        monitors.push_back({m.Flags, m.Left, m.Top, m.Width, m.Height, m.PhysicalWidth,
                            m.PhysicalHeight, m.Orientation, m.DesktopScaleFactor,
                            m.DeviceScaleFactor});
    }
    peer.record([&](RdpConnectionRecord& r) { r.layouts.push_back(monitors); });
    // The first monitor alone gives the new desktop size: a layout of 1920 x 1080 and 1280 x 1024
    // leads to 1920 x 1080. An empty layout is recorded and changes nothing.
    if (peer.state_.options.reactivate_on_layout && !monitors.empty()) {
        RdpPeerCommand command;
        command.kind = RdpPeerCommand::Kind::resize;
        command.width = static_cast<std::uint16_t>(monitors.front().width);
        command.height = static_cast<std::uint16_t>(monitors.front().height);
        // post() takes the lock and wakes the loop, so this thread touches neither the image nor
        // the settings.
        peer.post(std::move(command));
    }
    return CHANNEL_RC_OK;
}

}  // namespace talvik::testing

/*
 * Runs a FreeRDP client on its own thread and lets a test steer and watch it from outside. run()
 * takes the connection from freerdp_new to freerdp_free; in between, loop() waits for network
 * data, queued commands or the stop event. Sends are queued with post() and carried out on that
 * thread, so their callers return before anything is sent. FreeRDP's callbacks record what happens
 * in state_ under mutex_, which state() and wait_for() read. pixel() and the step that handles
 * received data take turns on frame_mutex_. TestRdpClient itself just forwards to Impl, apart from
 * the polling in wait_for_pixels().
 */
#include "test_rdp_client.hpp"

#include <freerdp/addin.h>
#include <freerdp/channels/channels.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/client/disp.h>
#include <freerdp/codec/color.h>
#include <freerdp/event.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/input.h>
#include <winpr/synch.h>
#include <winpr/wlog.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "rdp_server/utf16_text.hpp"
#include "support/temp_folder.hpp"

namespace talvik::testing {

namespace {

constexpr UINT32 unicode_text_format = 13;  // CF_UNICODETEXT

// Once per process: without the provider, connecting fails trying to load channel plugins from
// files; and FreeRDP logs to standard output unless told otherwise (WLOG_LEVEL brings it back).
void prepare_client_library() {
    static std::once_flag once;
    // A second client that starts at the same moment waits here until the provider is registered.
    std::call_once(once, [] {
        freerdp_register_addin_provider(freerdp_channels_load_static_addin_entry, 0);
        if (std::getenv("WLOG_LEVEL") == nullptr) {
            WLog_SetLogLevel(WLog_GetRoot(), WLOG_OFF);
        }
    });
}

}  // namespace

// The thread, the FreeRDP context and the channel callbacks hold raw pointers to this object, so
// it must stay at one address until the thread is joined. The unique_ptr in TestRdpClient keeps it
// there.
class TestRdpClient::Impl {
  public:
    explicit Impl(const TestRdpClientOptions& options) : options_(options) {}
    ~Impl() { stop(); }

    void start() {
        prepare_client_library();
        // Both events must exist before the thread starts, as loop() waits on them. They are
        // manual-reset (the TRUE): with auto-reset, the wait in loop() would use up the stop
        // signal and the check right after it would miss it.
        commands_event_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        stop_event_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { run(); });
    }

    void stop() {
        // A thread sitting in pause() waits on a condition variable and not on stop_event_, which
        // is why this comes before the join.
        resume();
        if (thread_.joinable()) {
            SetEvent(stop_event_);
            // stop_event_ is looked at in loop() alone, so during freerdp_connect the join lasts
            // until that call returns. The handles are closed afterwards because the thread waits
            // on them.
            thread_.join();
        }
        if (commands_event_) CloseHandle(commands_event_);
        if (stop_event_) CloseHandle(stop_event_);
        commands_event_ = stop_event_ = nullptr;
    }

    // Returns a copy, so fields read from one result belong to the same moment, while two calls
    // may differ.
    TestRdpClientState state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

    bool wait_for(const std::function<bool(const TestRdpClientState&)>& condition,
                  std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait, so something that has already happened
        // counts. It runs with mutex_ held and must use the state it is given: calling state()
        // inside it would lock the same mutex twice.
        return changed_.wait_for(lock, limit, [&] { return condition(state_); });
    }

    // Gives no value while there is no instance, context or picture, and for a point outside the
    // picture. Callers can thus treat "not there yet" as "not the expected colour".
    std::optional<std::uint32_t> pixel(std::uint32_t x, std::uint32_t y) const {
        std::lock_guard lock(frame_mutex_);
        if (!instance_ || !instance_->context || !instance_->context->gdi) {
            return std::nullopt;
        }
        const rdpGdi* gdi = instance_->context->gdi;
        if (!gdi->primary_buffer || x >= static_cast<std::uint32_t>(gdi->width) ||
            y >= static_cast<std::uint32_t>(gdi->height)) {
            return std::nullopt;
        }
        // Rows are stepped by stride, their length in bytes, which can be more than width times
        // pixel size. With the 4-byte format chosen in on_post_connect(), the point x = 2, y = 3
        // lies at 3 * stride + 8.
        const BYTE* at = gdi->primary_buffer + std::size_t{y} * gdi->stride +
                         std::size_t{x} * GetBytesPerPixel(gdi->dstFormat);
        BYTE r = 0, g = 0, b = 0, a = 0;
        SplitColor(ReadColor(at, gdi->dstFormat), gdi->dstFormat, &r, &g, &b, &a, nullptr);
        // Alpha is dropped: r = 0x33, g = 0x66, b = 0xcc gives 0x3366cc, whatever the byte order
        // in the buffer.
        return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
    }

    void post(std::function<void()> command) {
        std::lock_guard lock(commands_mutex_);
        commands_.push_back(std::move(command));
        // Set under the lock under which run_commands() empties the queue and resets the event, so
        // the signal for a new command cannot be wiped out. A command posted after loop() has
        // ended stays in the queue and does not run.
        SetEvent(commands_event_);
    }

    // On the client's thread.
    void send_text_format_list() {
        // Before the channel is connected there is nobody to tell. The text is already in
        // local_text_ by then, and on_monitor_ready() announces it later.
        if (!cliprdr_) return;
        bool has_text = false;
        {
            std::lock_guard lock(mutex_);
            has_text = local_text_.has_value();
        }
        CLIPRDR_FORMAT format{};
        format.formatId = unicode_text_format;
        CLIPRDR_FORMAT_LIST list{};
        list.msgType = CB_FORMAT_LIST;
        // An empty list tells the server that there is no text here. The list names just the
        // format; the text itself goes out when on_server_format_data_request() is called.
        list.numFormats = has_text ? 1 : 0;
        list.formats = has_text ? &format : nullptr;
        cliprdr_->ClientFormatList(cliprdr_, &list);
    }

    // Stores the text before announcing it, because the server may ask for it at once on another
    // thread. The inner scope gives up mutex_, which send_text_format_list() locks again.
    void set_local_text(const std::string& text) {
        {
            std::lock_guard lock(mutex_);
            local_text_ = text;
        }
        send_text_format_list();
    }

    void send_layout(std::uint32_t width, std::uint32_t height) {
        // A layout sent before the channel is connected is dropped and not kept for later, so a
        // test should first wait for display_control_ready. The size in state_ does not change
        // here but in on_desktop_resize(), once the server has acted.
        if (!disp_) return;
        DISPLAY_CONTROL_MONITOR_LAYOUT layout{};
        layout.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
        layout.Width = width;
        layout.Height = height;
        layout.Orientation = ORIENTATION_LANDSCAPE;
        layout.DesktopScaleFactor = 100;
        layout.DeviceScaleFactor = 100;
        disp_->SendMonitorLayout(disp_, 1, &layout);
    }

    // For use in posted commands: loop() runs those while the instance exists, whereas instance_
    // is null before run() creates it and after run() frees it.
    rdpContext* context() const { return instance_->context; }

    // The send happens later and on another thread, so its result cannot be returned to the test.
    // Counting the refusals in state_ makes them visible there.
    void count_refusal(BOOL sent) {
        if (!sent) change([](auto& state) { ++state.refused_inputs; });
    }

    // Runs as a command and so blocks the client's thread before loop() gets to
    // freerdp_check_event_handles(): no data is taken from the connection meanwhile. frame_mutex_
    // is not held at that point, so pixel() still answers.
    void pause() {
        std::unique_lock lock(pause_mutex_);
        paused_ = true;
        pause_changed_.wait(lock, [this] { return !paused_; });
    }

    void resume() {
        std::lock_guard lock(pause_mutex_);
        paused_ = false;
        pause_changed_.notify_all();
    }

  private:
    struct Context {
        // Must stay the first member: FreeRDP allocates ContextSize bytes and passes them round as
        // rdpContext*, and of() casts that pointer back to reach owner.
        rdpContext base;
        Impl* owner;
    };
    static Impl& of(rdpContext* context) { return *reinterpret_cast<Context*>(context)->owner; }
    static Impl& of(freerdp* instance) { return of(instance->context); }

    // The update runs with mutex_ held, so it must not call state() or change(). The notification
    // makes waiting tests check their conditions again.
    void change(const std::function<void(TestRdpClientState&)>& update) {
        std::lock_guard lock(mutex_);
        update(state_);
        changed_.notify_all();
    }

    void configure(rdpSettings* settings) {
        freerdp_settings_set_string(settings, FreeRDP_ServerHostname, options_.host.c_str());
        freerdp_settings_set_uint32(settings, FreeRDP_ServerPort, options_.port);
        freerdp_settings_set_string(settings, FreeRDP_Username, options_.username.c_str());
        freerdp_settings_set_string(settings, FreeRDP_Password, options_.password.c_str());
        freerdp_settings_set_string(settings, FreeRDP_Domain, options_.domain.c_str());
        freerdp_settings_set_bool(settings, FreeRDP_NlaSecurity, options_.nla);
        freerdp_settings_set_bool(settings, FreeRDP_TlsSecurity, options_.tls);
        // With these two off, the server can choose just between NLA and TLS, as far as the
        // options allow them. That lets a test force one of the two.
        freerdp_settings_set_bool(settings, FreeRDP_RdpSecurity, FALSE);
        freerdp_settings_set_bool(settings, FreeRDP_ExtSecurity, FALSE);
        freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, options_.width);
        freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, options_.height);
        freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32);
        freerdp_settings_set_bool(settings, FreeRDP_SoftwareGdi, TRUE);
        freerdp_settings_set_bool(settings, FreeRDP_RedirectClipboard, options_.clipboard);
        freerdp_settings_set_bool(settings, FreeRDP_SupportDisplayControl,
                                  options_.display_control);
        freerdp_settings_set_bool(settings, FreeRDP_AudioPlayback, FALSE);
        freerdp_settings_set_bool(settings, FreeRDP_AudioCapture, FALSE);
        freerdp_settings_set_bool(settings, FreeRDP_NetworkAutoDetect, FALSE);
        freerdp_settings_set_bool(settings, FreeRDP_SupportHeartbeatPdu, FALSE);
        freerdp_settings_set_bool(settings, FreeRDP_SupportMultitransport, FALSE);
        freerdp_settings_set_bool(settings, FreeRDP_CompressionEnabled, FALSE);
        // Without these codecs and the graphics pipeline, the picture comes as plain bitmap
        // updates and drawing orders, which the software GDI draws into the buffer that pixel()
        // reads.
        freerdp_settings_set_bool(settings, FreeRDP_RemoteFxCodec, FALSE);
        freerdp_settings_set_bool(settings, FreeRDP_NSCodec, FALSE);
        freerdp_settings_set_bool(settings, FreeRDP_SupportGraphicsPipeline, FALSE);
        freerdp_settings_set_bool(settings, FreeRDP_AutoReconnectionEnabled, FALSE);
        // Makes FreeRDP hand the certificate as PEM text to on_verify_certificate() in place of
        // checking it itself.
        freerdp_settings_set_bool(settings, FreeRDP_ExternalCertificateManagement, TRUE);
        // A folder for each client keeps the files FreeRDP writes apart from the user's
        // configuration and from other clients.
        freerdp_settings_set_string(settings, FreeRDP_ConfigPath, config_folder_.path().c_str());
    }

    // Each way out of here sets both connect_finished and ended, so a waiting test is released
    // even when FreeRDP could not be set up.
    void run() {
        instance_ = freerdp_new();
        if (!instance_) {
            change([](auto& s) { s.connect_finished = s.ended = true; });
            return;
        }
        instance_->ContextSize = sizeof(Context);
        instance_->PreConnect = on_pre_connect;
        instance_->PostConnect = on_post_connect;
        instance_->PostDisconnect = on_post_disconnect;
        instance_->VerifyX509Certificate = on_verify_certificate;
        if (!freerdp_context_new(instance_)) {
            freerdp_free(instance_);
            instance_ = nullptr;
            change([](auto& s) { s.connect_finished = s.ended = true; });
            return;
        }
        // Must come before freerdp_connect, since the callbacks called from there find this object
        // through owner.
        reinterpret_cast<Context*>(instance_->context)->owner = this;
        configure(instance_->settings);
        // Blocks until the attempt has succeeded or failed. on_pre_connect(),
        // on_verify_certificate() and on_post_connect() run inside this call, so after a success
        // the certificate and size are in state_ before connect_finished is.
        const BOOL connected = freerdp_connect(instance_);
        const UINT32 error = freerdp_get_last_error(instance_->context);
        change([&](auto& s) {
            s.connect_finished = true;
            s.connected = connected;
            s.last_error = error;
        });
        if (connected) {
            loop();
        }
        // Both values are read before the disconnect and the frees, because the context that holds
        // them goes away.
        const UINT32 last_error = freerdp_get_last_error(instance_->context);
        const UINT32 error_info = freerdp_error_info(instance_);
        freerdp_disconnect(instance_);
        {
            // pixel() tests instance_ under the same lock, so after this block it returns no value
            // and does not touch the freed context.
            std::lock_guard lock(frame_mutex_);
            freerdp_context_free(instance_);
            freerdp_free(instance_);
            instance_ = nullptr;
        }
        change([&](auto& s) {
            s.ended = true;
            // A zero does not overwrite the error noted after connecting; a later error does.
            if (last_error != 0) s.last_error = last_error;
            s.error_info = error_info;
        });
    }

    void loop() {
        while (!freerdp_shall_disconnect(instance_)) {
            // WaitForMultipleObjects takes at most 64 handles. Two are the client's own events,
            // which leaves 62 for FreeRDP.
            std::array<HANDLE, 64> handles{};
            DWORD count = 0;
            handles[count++] = stop_event_;
            handles[count++] = commands_event_;
            // Asked for anew in each round, as FreeRDP's handles can change during a connection.
            // Zero means failure and ends the loop.
            const DWORD own = freerdp_get_event_handles(instance_->context, &handles[count],
                                                        handles.size() - count);
            if (own == 0) return;
            count += own;
            if (WaitForMultipleObjects(count, handles.data(), FALSE, INFINITE) == WAIT_FAILED) {
                return;
            }
            // Tested apart from the wait's result, so that a stop wins when other handles are
            // signalled too. Commands still queued then do not run.
            if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0) return;
            run_commands();
            // Taken after the commands and released at the end of the round, so it is not held
            // during a pause or the endless wait above.
            std::lock_guard lock(frame_mutex_);
            if (!freerdp_check_event_handles(instance_->context)) return;
        }
    }

    // The queue is swapped out under the lock and worked through without it, in the order of
    // posting. A command may therefore block or call post() without holding up other threads; what
    // is posted meanwhile sets the event again and runs in the next round.
    void run_commands() {
        std::deque<std::function<void()>> commands;
        {
            std::lock_guard lock(commands_mutex_);
            commands.swap(commands_);
            ResetEvent(commands_event_);
        }
        for (auto& command : commands) command();
    }

    static BOOL on_pre_connect(freerdp* instance) {
        rdpContext* context = instance->context;
        // Subscribed before the channels are loaded: an event missed here would leave cliprdr_ or
        // disp_ null for the whole connection.
        PubSub_SubscribeChannelConnected(context->pubSub, on_channel_connected);
        PubSub_SubscribeActivated(context->pubSub, on_activated);
        return freerdp_client_load_addins(context->channels, instance->settings);
    }

    static BOOL on_post_connect(freerdp* instance) {
        // Creates the picture buffer. Returning FALSE from here makes freerdp_connect fail.
        if (!gdi_init(instance, PIXEL_FORMAT_RGBA32)) return FALSE;
        instance->update->DesktopResize = on_desktop_resize;
        // FreeRDP's GDI leaves these to the client: without them every update fails.
        instance->update->BeginPaint = on_begin_paint;
        instance->update->EndPaint = on_end_paint;
        Impl& self = of(instance);
        // Taken from the settings and not from options_, since the server can settle on another
        // size than the one asked for.
        const auto width = instance->settings->DesktopWidth;
        const auto height = instance->settings->DesktopHeight;
        self.change([&](auto& s) {
            s.width = width;
            s.height = height;
        });
        return TRUE;
    }

    static void on_post_disconnect(freerdp* instance) { gdi_free(instance); }

    // Marks the list of changed areas as empty, so it does not grow from one update to the next. A
    // client with a window would use it to redraw; here pixel() reads the buffer directly.
    static BOOL on_begin_paint(rdpContext* context) {
        HGDI_WND window = context->gdi->primary->hdc->hwnd;
        window->invalid->null = TRUE;
        window->ninvalid = 0;
        return TRUE;
    }

    static BOOL on_end_paint(rdpContext*) { return TRUE; }

    static int on_verify_certificate(freerdp* instance, const BYTE* data, size_t length,
                                     const char*, UINT16, DWORD) {
        // Built from pointer and length, so no terminating zero is needed. The certificate is kept
        // for the test to compare, and the 1 returned below accepts it.
        const std::string pem(reinterpret_cast<const char*>(data), length);
        of(instance).change([&](auto& s) { s.certificate_pem = pem; });
        return 1;
    }

    static BOOL on_desktop_resize(rdpContext* context) {
        const auto width = context->settings->DesktopWidth;
        const auto height = context->settings->DesktopHeight;
        // The buffer is resized before state_ changes, so a test that waits for the new width
        // finds a picture of that size.
        if (!gdi_resize(context->gdi, width, height)) return FALSE;
        of(context).change([&](auto& s) {
            s.width = width;
            s.height = height;
        });
        return TRUE;
    }

    static void on_activated(void* context, ActivatedEventArgs*) {
        // The server activates again after a resize, so a test can compare the count before and
        // after.
        of(static_cast<rdpContext*>(context)).change([](auto& s) { ++s.activations; });
    }

    static void on_channel_connected(void* raw, ChannelConnectedEventArgs* e) {
        Impl& self = of(static_cast<rdpContext*>(raw));
        // The type behind pInterface depends on the channel, so the name is checked before the
        // cast. Other channels are ignored.
        if (std::strcmp(e->name, CLIPRDR_SVC_CHANNEL_NAME) == 0) {
            auto* cliprdr = static_cast<CliprdrClientContext*>(e->pInterface);
            // The callbacks find this object through custom, so it has to be set along with them.
            cliprdr->custom = &self;
            cliprdr->MonitorReady = on_monitor_ready;
            cliprdr->ServerCapabilities = on_server_capabilities;
            cliprdr->ServerFormatList = on_server_format_list;
            cliprdr->ServerFormatListResponse = on_server_format_list_response;
            cliprdr->ServerFormatDataRequest = on_server_format_data_request;
            cliprdr->ServerFormatDataResponse = on_server_format_data_response;
            self.cliprdr_ = cliprdr;
        } else if (std::strcmp(e->name, DISP_DVC_CHANNEL_NAME) == 0) {
            auto* disp = static_cast<DispClientContext*>(e->pInterface);
            disp->custom = &self;
            disp->DisplayControlCaps = on_display_caps;
            self.disp_ = disp;
        }
    }

    // The clipboard and display callbacks run on the channels' own threads.
    static Impl& of(CliprdrClientContext* context) { return *static_cast<Impl*>(context->custom); }

    // The clipboard's opening steps in order: capabilities, then the format list, then the flag. A
    // test that sees clipboard_ready knows that both messages have been handed to the channel.
    static UINT on_monitor_ready(CliprdrClientContext* context, const CLIPRDR_MONITOR_READY*) {
        Impl& self = of(context);
        CLIPRDR_GENERAL_CAPABILITY_SET general{};
        general.capabilitySetType = CB_CAPSTYPE_GENERAL;
        general.capabilitySetLength = CB_CAPSTYPE_GENERAL_LEN;
        general.version = CB_CAPS_VERSION_2;
        general.generalFlags = CB_USE_LONG_FORMAT_NAMES;
        CLIPRDR_CAPABILITIES capabilities{};
        capabilities.msgType = CB_CLIP_CAPS;
        capabilities.cCapabilitiesSets = 1;
        // The general set begins with the same type and length fields as CLIPRDR_CAPABILITY_SET,
        // and the type tells the reader which set it is.
        capabilities.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
        const UINT sent = context->ClientCapabilities(context, &capabilities);
        if (sent != CHANNEL_RC_OK) return sent;
        self.send_text_format_list();
        self.change([](auto& s) { s.clipboard_ready = true; });
        return CHANNEL_RC_OK;
    }

    static UINT on_server_capabilities(CliprdrClientContext*, const CLIPRDR_CAPABILITIES*) {
        return CHANNEL_RC_OK;
    }

    static UINT on_server_format_list(CliprdrClientContext* context,
                                      const CLIPRDR_FORMAT_LIST* list) {
        CLIPRDR_FORMAT_LIST_RESPONSE response{};
        response.msgType = CB_FORMAT_LIST_RESPONSE;
        response.msgFlags = CB_RESPONSE_OK;
        // The list is answered first, even when it holds no text. If it does, the text is
        // requested at once, without waiting for a paste, and reaches remote_texts through
        // on_server_format_data_response().
        const UINT answered = context->ClientFormatListResponse(context, &response);
        if (answered != CHANNEL_RC_OK) return answered;
        for (UINT32 i = 0; i < list->numFormats; ++i) {
            if (list->formats[i].formatId == unicode_text_format) {
                CLIPRDR_FORMAT_DATA_REQUEST request{};
                request.msgType = CB_FORMAT_DATA_REQUEST;
                // The request carries nothing but the format id, which takes 4 bytes.
                request.dataLen = 4;
                request.requestedFormatId = unicode_text_format;
                return context->ClientFormatDataRequest(context, &request);
            }
        }
        return CHANNEL_RC_OK;
    }

    static UINT on_server_format_list_response(CliprdrClientContext*,
                                               const CLIPRDR_FORMAT_LIST_RESPONSE*) {
        return CHANNEL_RC_OK;
    }

    static UINT on_server_format_data_request(CliprdrClientContext* context,
                                              const CLIPRDR_FORMAT_DATA_REQUEST*) {
        Impl& self = of(context);
        std::vector<std::uint8_t> data;
        {
            std::lock_guard lock(self.mutex_);
            // Changes state_ directly, without change(), because local_text_ is read under the
            // same lock. The request counts even when there is no text to give.
            ++self.state_.local_text_requests;
            self.changed_.notify_all();
            if (self.local_text_) data = utf16le_bytes(*self.local_text_, true);
        }
        CLIPRDR_FORMAT_DATA_RESPONSE response{};
        response.msgType = CB_FORMAT_DATA_RESPONSE;
        // Without data the answer is a failure, so the server gets a reply either way and is not
        // left waiting.
        response.msgFlags = data.empty() ? CB_RESPONSE_FAIL : CB_RESPONSE_OK;
        response.dataLen = static_cast<UINT32>(data.size());
        response.requestedFormatData = data.empty() ? nullptr : data.data();
        return context->ClientFormatDataResponse(context, &response);
    }

    static UINT on_server_format_data_response(CliprdrClientContext* context,
                                               const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
        if ((response->msgFlags & CB_RESPONSE_OK) == 0 || !response->requestedFormatData) {
            // A refused request adds no text but is no error of the channel, hence the OK.
            return CHANNEL_RC_OK;
        }
        const std::string text =
            utf8_from_utf16le(response->requestedFormatData, response->dataLen);
        of(context).change([&](auto& s) { s.remote_texts.push_back(text); });
        return CHANNEL_RC_OK;
    }

    static UINT on_display_caps(DispClientContext* context, UINT32, UINT32, UINT32) {
        static_cast<Impl*>(context->custom)->change([](auto& s) {
            // Set when the server's capabilities arrive and not when the channel opens, because
            // layouts may be sent from this point on.
            s.display_control_ready = true;
        });
        return CHANNEL_RC_OK;
    }

    TestRdpClientOptions options_;
    TempFolder config_folder_{"talvik-rdp-client-"};
    freerdp* instance_ = nullptr;
    CliprdrClientContext* cliprdr_ = nullptr;
    DispClientContext* disp_ = nullptr;
    // Guarded by mutex_. No value means that no text was set; an empty string is a text and is
    // still announced as one.
    std::optional<std::string> local_text_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TestRdpClientState state_;

    // Callbacks called from loop() hold this lock and then take mutex_. A wait_for() condition
    // must therefore not call pixel(), which would take the two in the opposite order.
    mutable std::mutex frame_mutex_;
    std::mutex pause_mutex_;
    std::condition_variable pause_changed_;
    bool paused_ = false;
    std::mutex commands_mutex_;
    std::deque<std::function<void()>> commands_;
    HANDLE commands_event_ = nullptr;
    HANDLE stop_event_ = nullptr;
    std::thread thread_;
};

// Returns once the thread is started, not once the client is connected. Callers wait for
// connect_finished and then look at connected.
std::unique_ptr<TestRdpClient> TestRdpClient::connect(const TestRdpClientOptions& options) {
    auto impl = std::make_unique<Impl>(options);
    impl->start();
    return std::unique_ptr<TestRdpClient>(new TestRdpClient(std::move(impl)));
}

TestRdpClient::TestRdpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because deleting Impl needs the complete type. It blocks until the client's thread
// has ended.
TestRdpClient::~TestRdpClient() = default;

TestRdpClientState TestRdpClient::state() const {
    return impl_->state();
}

bool TestRdpClient::wait_for(const std::function<bool(const TestRdpClientState&)>& condition,
                             std::chrono::milliseconds limit) const {
    return impl_->wait_for(condition, limit);
}

std::optional<std::uint32_t> TestRdpClient::pixel(std::uint32_t x, std::uint32_t y) const {
    return impl_->pixel(x, y);
}

// Polls every 10 ms, as drawing sends no signal. At least one pass is made even with a limit of
// zero, and an empty list succeeds at once. Each point takes the lock anew, so the picture may
// change between two points of one pass.
bool TestRdpClient::wait_for_pixels(const std::vector<Expected>& points,
                                    std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        bool all = true;
        for (const auto& point : points) {
            // A missing pixel differs from any colour, so the time before the first picture counts
            // as not matching.
            if (impl_->pixel(point.x, point.y) != point.color) {
                all = false;
                break;
            }
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Like the other send methods, this returns before anything is sent. The values are captured by
// copy because the command runs later, and they go to FreeRDP unchecked.
void TestRdpClient::send_keyboard(std::uint16_t flags, std::uint16_t scancode) {
    impl_->post([this, flags, scancode] {
        impl_->count_refusal(
            freerdp_input_send_keyboard_event(impl_->context()->input, flags, scancode));
    });
}

void TestRdpClient::send_unicode(std::uint16_t flags, std::uint16_t code) {
    impl_->post([this, flags, code] {
        impl_->count_refusal(
            freerdp_input_send_unicode_keyboard_event(impl_->context()->input, flags, code));
    });
}

void TestRdpClient::send_mouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y) {
    impl_->post([this, flags, x, y] {
        impl_->count_refusal(freerdp_input_send_mouse_event(impl_->context()->input, flags, x, y));
    });
}

void TestRdpClient::send_extended_mouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y) {
    impl_->post([this, flags, x, y] {
        impl_->count_refusal(
            freerdp_input_send_extended_mouse_event(impl_->context()->input, flags, x, y));
    });
}

void TestRdpClient::set_clipboard_text(const std::string& text) {
    impl_->post([this, text] { impl_->set_local_text(text); });
}

void TestRdpClient::send_layout(std::uint32_t width, std::uint32_t height) {
    impl_->post([this, width, height] { impl_->send_layout(width, height); });
}

// Takes effect when the client's thread reaches the command: earlier commands still run first,
// later ones wait until reading goes on.
void TestRdpClient::pause_reading() {
    impl_->post([this] { impl_->pause(); });
}

void TestRdpClient::resume_reading() {
    // Called directly and not posted, because a paused thread does not work through its queue.
    impl_->resume();
}

void TestRdpClient::disconnect() {
    // Makes freerdp_shall_disconnect() true, so loop() ends and run() cleans up. The call returns
    // before that, so a test should wait for ended.
    impl_->post([this] { freerdp_abort_connect(impl_->context()->instance); });
}

}  // namespace talvik::testing

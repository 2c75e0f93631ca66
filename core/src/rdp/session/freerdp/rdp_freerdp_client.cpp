/*
 * Ties a FreeRDP instance to its session: sets it up, registers its callbacks, loads the channels
 * and turns what the library reports into session state. The static callbacks find their session
 * through the enlarged context, or through the custom pointer of a channel's interface. Painting
 * runs in batches: begin paint empties GDI's list of changed regions, drawing fills it, and end
 * paint clips the regions, makes them opaque, queues them in dirty_ and sends them. The clipboard
 * and display callbacks mostly just note what happened and signal wake_event_, leaving the work
 * that follows to whoever waits on it.
 */
#include <freerdp/addin.h>
#include <freerdp/channels/channels.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/event.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/settings.h>

#include <algorithm>
#include <utility>

#include "rdp/session/config/rdp_config.hpp"
#include "rdp/session/frames/rdp_desktop_pixels.hpp"
#include "rdp/session/freerdp/rdp_freerdp_library.hpp"
#include "rdp/session/freerdp/rdp_freerdp_session.hpp"

namespace talvik::rdp {
namespace {

// The cast relies on create_instance having set ContextSize before the context was allocated.
// Callers must test the result, as a null context gives null.
FreerdpSession* session_of(rdpContext* context) {
    return context != nullptr ? reinterpret_cast<FreerdpClientContext*>(context)->session : nullptr;
}

FreerdpSession* session_of(freerdp* instance) {
    return instance != nullptr ? session_of(instance->context) : nullptr;
}

// Loads one of the library's built-in static channel add-ins.
bool load_static_channel(rdpChannels* channels, rdpSettings* settings, const char* name,
                         void* data) {
    // The lookup hands back the same plain function type for both kinds of entry, so the extended
    // kind needs this cast before it can be loaded with the matching function.
    auto* entry_ex = reinterpret_cast<PVIRTUALCHANNELENTRYEX>(
        reinterpret_cast<void*>(freerdp_load_channel_addin_entry(
            name, nullptr, nullptr, FREERDP_ADDIN_CHANNEL_STATIC | FREERDP_ADDIN_CHANNEL_ENTRYEX)));
    // Once an extended entry exists its outcome is final: if loading it fails, the plain entry is
    // not tried.
    if (entry_ex != nullptr) {
        return freerdp_channels_client_load_ex(channels, settings, entry_ex, data) == 0;
    }
    PVIRTUALCHANNELENTRY entry =
        freerdp_load_channel_addin_entry(name, nullptr, nullptr, FREERDP_ADDIN_CHANNEL_STATIC);
    // A result of 0 is the channel API's success code. A name without any entry counts as a
    // failure.
    return entry != nullptr && freerdp_channels_client_load(channels, settings, entry, data) == 0;
}

}  // namespace

// Prepares everything connect needs before it can configure the library. It must succeed before
// anything touches instance_->context or the settings.
bool FreerdpSession::create_instance() {
    prepare_freerdp_library();
    // Manual reset and initially unsignalled: once set, the event stays signalled until it is
    // reset, so a wake sent while nobody waits is not lost.
    wake_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (wake_event_ == nullptr) return false;
    instance_ = freerdp_new();
    if (instance_ == nullptr) return false;
    // The size must be set before freerdp_context_new, which allocates the context by it. With the
    // library's default size the session pointer would lie beyond the allocation.
    instance_->ContextSize = sizeof(FreerdpClientContext);
    instance_->PreConnect = on_pre_connect;
    instance_->PostConnect = on_post_connect;
    instance_->PostDisconnect = on_post_disconnect;
    instance_->Authenticate = on_authenticate;
    instance_->VerifyX509Certificate = on_verify_certificate;
    if (!freerdp_context_new(instance_)) {
        // Clearing the pointer after the free keeps later code from using an instance that no
        // longer exists.
        freerdp_free(instance_);
        instance_ = nullptr;
        return false;
    }
    // From here on session_of finds the session; the library's callbacks depend on it once the
    // connection starts.
    reinterpret_cast<FreerdpClientContext*>(instance_->context)->session = this;
    return true;
}

// Called from on_pre_connect, because channels have to be loaded before the library negotiates
// them with the server. One failed channel makes the whole connect fail; an empty channels_
// succeeds.
bool FreerdpSession::load_channels() {
    rdpSettings* settings = instance_->settings;
    rdpChannels* channels = instance_->context->channels;
    for (const RdpVirtualChannel channel : channels_) {
        if (channel == RdpVirtualChannel::DynamicDisplayControl) {
            char disp_name[] = "disp";
            char* disp_args[] = {disp_name};
            // Display control is a dynamic channel and travels inside the static channel drdynvc.
            // It is entered in the settings first, and drdynvc then gets those settings as its
            // data.
            if (!freerdp_client_add_dynamic_channel(settings, 1, disp_args)) return false;
            if (!load_static_channel(channels, settings, "drdynvc", settings)) return false;
        } else if (channel == RdpVirtualChannel::Clipboard) {
            char clip_name[] = "cliprdr";
            char* clip_args[] = {clip_name};
            if (!freerdp_client_add_static_channel(settings, 1, clip_args)) return false;
            // The add-in gets the entry held by the settings, not clip_args, which ends with this
            // block.
            ADDIN_ARGV* args = freerdp_static_channel_collection_find(settings, "cliprdr");
            if (args == nullptr || !load_static_channel(channels, settings, "cliprdr", args)) {
                return false;
            }
        }
    }
    return true;
}

BOOL FreerdpSession::on_pre_connect(freerdp* instance) {
    FreerdpSession* self = session_of(instance);
    if (self == nullptr) return FALSE;
    wPubSub* pubsub = instance->context->pubSub;
    // Subscribing before the channels are loaded means that no channel event can come before its
    // handler.
    PubSub_SubscribeActivated(pubsub, on_activated);
    PubSub_SubscribeChannelConnected(pubsub, on_channel_connected);
    PubSub_SubscribeChannelDisconnected(pubsub, on_channel_disconnected);
    return self->load_channels() ? TRUE : FALSE;
}

BOOL FreerdpSession::on_post_connect(freerdp* instance) {
    FreerdpSession* self = session_of(instance);
    if (self == nullptr) return FALSE;
    // gdi_init installs the library's own drawing callbacks, so it has to run before the
    // assignments below; the other way round it would overwrite them.
    if (!gdi_init(instance, PIXEL_FORMAT_RGBA32)) return FALSE;
    rdpUpdate* update = instance->context->update;
    update->BeginPaint = on_begin_paint;
    update->EndPaint = on_end_paint;
    update->DesktopResize = on_desktop_resize;
    // The library's handler is kept because on_bitmap_update passes on to it the bitmaps it
    // doesn't draw itself. It must be read before the next line replaces it.
    self->stack_bitmap_update_ = update->BitmapUpdate;
    update->BitmapUpdate = on_bitmap_update;
    rdpGdi* gdi = instance->context->gdi;
    // The whole image is made opaque once; after that, on_end_paint only has to treat the areas
    // that were painted.
    self->make_image_opaque(0, 0, gdi->width, gdi->height);
    return TRUE;
}

void FreerdpSession::on_post_disconnect(freerdp* instance) {
    // A connection can end before gdi_init has run, and then there is nothing to free.
    if (instance->context != nullptr && instance->context->gdi != nullptr) gdi_free(instance);
}

BOOL FreerdpSession::on_authenticate(freerdp* instance, char** username, char** password,
                                     char** domain) {
    // The credentials were put into the settings at the certificate decision; hand them over
    // again should the library ask.
    rdpSettings* settings = instance->settings;
    const auto copy = [](char** target, const char* value) {
        if (target == nullptr) return;
        free(*target);
        *target = value != nullptr ? _strdup(value) : nullptr;
    };
    copy(username, freerdp_settings_get_string(settings, FreeRDP_Username));
    copy(password, freerdp_settings_get_string(settings, FreeRDP_Password));
    copy(domain, freerdp_settings_get_string(settings, FreeRDP_Domain));
    FreerdpSession* self = session_of(instance);
    // The logon may go on only after decide_certificate has accepted the server, the step that
    // also puts the credentials into the settings.
    return self != nullptr && self->certificate_decided_ ? TRUE : FALSE;
}

int FreerdpSession::on_verify_certificate(freerdp* instance, const BYTE* data, size_t length,
                                          const char*, UINT16, DWORD flags) {
    FreerdpSession* self = session_of(instance);
    // The library reads 0 as a refusal, so without a session no certificate is accepted.
    if (self == nullptr) return 0;
    return self->decide_certificate(data, length, flags);
}

void FreerdpSession::make_image_opaque(std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height) {
    rdpGdi* gdi = instance_->context->gdi;
    // The sizes are checked before the casts below, where a negative value would turn into a huge
    // unsigned one.
    if (gdi == nullptr || gdi->primary_buffer == nullptr || gdi->width <= 0 || gdi->height <= 0) {
        return;
    }
    const DesktopPixels desktop{gdi->primary_buffer, gdi->stride,
                                static_cast<std::uint32_t>(gdi->width),
                                static_cast<std::uint32_t>(gdi->height)};
    make_opaque(desktop, x, y, width, height);
}

BOOL FreerdpSession::on_begin_paint(rdpContext* context) {
    // GDI never resets what it marked as changed; each batch starts empty.
    rdpGdi* gdi = context->gdi;
    // Without a drawing surface there is nothing to reset, which is no reason to fail the update.
    if (gdi == nullptr || gdi->primary == nullptr || gdi->primary->hdc == nullptr) return TRUE;
    HGDI_WND hwnd = gdi->primary->hdc->hwnd;
    if (hwnd == nullptr || hwnd->invalid == nullptr) return TRUE;
    // Both marks are cleared because on_end_paint reads both: the list by its count, and the
    // single region by its null flag.
    hwnd->invalid->null = TRUE;
    hwnd->ninvalid = 0;
    return TRUE;
}

BOOL FreerdpSession::on_end_paint(rdpContext* context) {
    FreerdpSession* self = session_of(context);
    rdpGdi* gdi = context->gdi;
    if (self == nullptr || gdi == nullptr || gdi->primary == nullptr ||
        gdi->primary->hdc == nullptr || gdi->primary->hdc->hwnd == nullptr) {
        return TRUE;
    }
    HGDI_WND hwnd = gdi->primary->hdc->hwnd;
    // Taken before the regions are worked on, so the time doesn't include the conversion and
    // sending below.
    const auto painted_at = std::chrono::steady_clock::now();
    // Clips a region to the desktop and queues it. The right edge comes from the unclipped x: x =
    // -5 with w = 20 gives left 0, right 15 and width 15. On a desktop 1920 wide, x = 1910 with w
    // = 20 gives right 1920 and width 10.
    const auto add = [self, gdi](const GDI_RGN& region) {
        const std::int32_t left = std::max(region.x, 0);
        const std::int32_t top = std::max(region.y, 0);
        const std::int32_t right = std::min(region.x + region.w, gdi->width);
        const std::int32_t bottom = std::min(region.y + region.h, gdi->height);
        // A region wholly outside the desktop ends up with right <= left or bottom <= top and is
        // dropped.
        if (right <= left || bottom <= top) return;
        self->make_image_opaque(left, top, right - left, bottom - top);
        self->dirty_.push_back(PaintedRect{
            static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top),
            static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top)});
    };
    // The separate regions are preferred to the single one enclosing them. Two small changes in
    // opposite corners would otherwise be sent as nearly the whole desktop.
    if (hwnd->ninvalid > 0 && hwnd->cinvalid != nullptr) {
        for (INT32 i = 0; i < hwnd->ninvalid; ++i) add(hwnd->cinvalid[i]);
    } else if (hwnd->invalid != nullptr && !hwnd->invalid->null) {
        add(*hwnd->invalid);
    }
    // Bitmaps drawn by on_bitmap_update are in dirty_ already, opaque.
    if (!self->dirty_.empty() && !self->painted_at_) self->painted_at_ = painted_at;
    // The messages go out right away, not after the library's whole processing step: the
    // interface sees each batch as soon as it is painted, and a full event queue holds the
    // library (and with it the server) back here.
    if (self->active_ && !self->emit_painted(false)) {
        // The library only learns that the callback failed; the flag keeps in the session that it
        // was the sending of frames.
        self->frames_failed_ = true;
        return FALSE;
    }
    return TRUE;
}

BOOL FreerdpSession::on_desktop_resize(rdpContext* context) {
    FreerdpSession* self = session_of(context);
    rdpSettings* settings = context->settings;
    // Before gdi_init there is no image to resize, and on_post_connect will create it.
    if (context->gdi == nullptr) return TRUE;
    if (!gdi_resize(context->gdi, freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth),
                    freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight))) {
        return FALSE;
    }
    if (self != nullptr) {
        // What was marked before belongs to the old image.
        self->dirty_.clear();
        // The resized image needs the same treatment as the first one in on_post_connect.
        self->make_image_opaque(0, 0, context->gdi->width, context->gdi->height);
    }
    return TRUE;
}

void FreerdpSession::on_activated(void* context, ActivatedEventArgs* event) {
    FreerdpSession* self = session_of(static_cast<rdpContext*>(context));
    // The first activation belongs to the normal connect. Only a later one, when the server
    // activates the session again, is noted, and the areas still waiting are dropped.
    if (self == nullptr || event == nullptr || event->firstActivation) return;
    self->reactivated_ = true;
    self->dirty_.clear();
}

void FreerdpSession::on_channel_connected(void* context, ChannelConnectedEventArgs* event) {
    FreerdpSession* self = session_of(static_cast<rdpContext*>(context));
    if (self == nullptr || event == nullptr || event->name == nullptr) return;
    const std::string_view name = event->name;
    if (name == CLIPRDR_SVC_CHANNEL_NAME) {
        auto* clip = static_cast<CliprdrClientContext*>(event->pInterface);
        if (clip == nullptr) return;
        // The channel callbacks get only this interface and no rdpContext, so custom is their way
        // back to the session.
        clip->custom = self;
        clip->MonitorReady = on_clip_monitor_ready;
        clip->ServerCapabilities = on_clip_server_capabilities;
        clip->ServerFormatList = on_clip_server_format_list;
        clip->ServerFormatListResponse = on_clip_format_list_response;
        clip->ServerFormatDataRequest = on_clip_data_request;
        clip->ServerFormatDataResponse = on_clip_data_response;
        // Stored last, so whoever reads clip_ finds custom and the callbacks in place. A stored
        // pointer doesn't mean the channel is usable yet; clip_ready_ says that, once the server's
        // monitor ready message has come.
        self->clip_.store(clip);
    } else if (name == DISP_DVC_CHANNEL_NAME) {
        auto* disp = static_cast<DispClientContext*>(event->pInterface);
        if (disp == nullptr) return;
        disp->custom = self;
        disp->DisplayControlCaps = on_display_caps;
        self->disp_.store(disp);
    }
    self->wake();
}

void FreerdpSession::on_channel_disconnected(void* context, ChannelDisconnectedEventArgs* event) {
    FreerdpSession* self = session_of(static_cast<rdpContext*>(context));
    if (self == nullptr || event == nullptr || event->name == nullptr) return;
    const std::string_view name = event->name;
    if (name == CLIPRDR_SVC_CHANNEL_NAME) {
        // The ready flag goes first; in the reverse order a reader could see a ready channel with
        // a null pointer.
        self->clip_ready_.store(false);
        self->clip_.store(nullptr);
    } else if (name == DISP_DVC_CHANNEL_NAME) {
        self->disp_ready_.store(false);
        self->disp_.store(nullptr);
    }
}

void FreerdpSession::wake() const {
    // Several calls before the event is reset merge into one wake, so the woken side has to look
    // at all pending state.
    if (wake_event_ != nullptr) SetEvent(wake_event_);
}

// Answers the server's opening message with our capabilities and only then asks for a format list,
// the order the clipboard protocol expects.
UINT FreerdpSession::on_clip_monitor_ready(CliprdrClientContext* clip,
                                           const CLIPRDR_MONITOR_READY*) {
    auto* self = static_cast<FreerdpSession*>(clip->custom);
    CLIPRDR_GENERAL_CAPABILITY_SET general{};
    general.capabilitySetType = CB_CAPSTYPE_GENERAL;
    general.capabilitySetLength = CB_CAPSTYPE_GENERAL_LEN;
    general.version = CB_CAPS_VERSION_2;
    general.generalFlags = CB_USE_LONG_FORMAT_NAMES;
    CLIPRDR_CAPABILITIES capabilities{};
    capabilities.cCapabilitiesSets = 1;
    // The general set begins with the same type and length fields as the generic one, which is how
    // the receiver tells what it points to.
    capabilities.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
    const UINT sent = clip->ClientCapabilities != nullptr
                          ? clip->ClientCapabilities(clip, &capabilities)
                          : CHANNEL_RC_OK;
    if (self != nullptr) {
        // Set before the wake, so the woken side already sees the channel as ready.
        self->clip_ready_.store(true);
        // The channel wants our format list now.
        self->clipboard_.request_copy();
        self->wake();
    }
    return sent;
}

UINT FreerdpSession::on_clip_server_capabilities(CliprdrClientContext*,
                                                 const CLIPRDR_CAPABILITIES*) {
    return CHANNEL_RC_OK;
}

UINT FreerdpSession::on_clip_server_format_list(CliprdrClientContext* clip,
                                                const CLIPRDR_FORMAT_LIST* list) {
    auto* self = static_cast<FreerdpSession*>(clip->custom);
    if (self != nullptr && list != nullptr) {
        std::vector<std::uint32_t> formats;
        // Only the format ids are kept, not the names. An empty list is passed on too, as it means
        // that the server offers nothing.
        for (UINT32 i = 0; i < list->numFormats && list->formats != nullptr; ++i) {
            formats.push_back(list->formats[i].formatId);
        }
        self->clipboard_.note_remote_formats(formats);
    }
    // Every format list is answered, or the server waits for ever.
    CLIPRDR_FORMAT_LIST_RESPONSE response{};
    response.msgType = CB_FORMAT_LIST_RESPONSE;
    response.msgFlags = CB_RESPONSE_OK;
    const UINT sent = clip->ClientFormatListResponse != nullptr
                          ? clip->ClientFormatListResponse(clip, &response)
                          : CHANNEL_RC_OK;
    if (self != nullptr) self->wake();
    return sent;
}

UINT FreerdpSession::on_clip_format_list_response(CliprdrClientContext*,
                                                  const CLIPRDR_FORMAT_LIST_RESPONSE*) {
    return CHANNEL_RC_OK;
}

// Only notes that the server wants data. The answer isn't sent from this callback, and the
// requested format is not looked at.
UINT FreerdpSession::on_clip_data_request(CliprdrClientContext* clip,
                                          const CLIPRDR_FORMAT_DATA_REQUEST*) {
    auto* self = static_cast<FreerdpSession*>(clip->custom);
    if (self != nullptr) {
        self->clipboard_.request_format_response();
        self->wake();
    }
    return CHANNEL_RC_OK;
}

UINT FreerdpSession::on_clip_data_response(CliprdrClientContext* clip,
                                           const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
    auto* self = static_cast<FreerdpSession*>(clip->custom);
    if (self != nullptr && response != nullptr) {
        const bool failed = (response->msgFlags & CB_RESPONSE_FAIL) != 0;
        // The span points into the library's message and holds no copy. A null pointer gives an
        // empty span whatever the stated length.
        const std::span<const std::uint8_t> data =
            response->requestedFormatData != nullptr
                ? std::span<const std::uint8_t>(response->requestedFormatData, response->dataLen)
                : std::span<const std::uint8_t>();
        self->clipboard_.note_format_data(failed, data);
        self->wake();
    }
    return CHANNEL_RC_OK;
}

UINT FreerdpSession::on_display_caps(DispClientContext* disp, UINT32, UINT32, UINT32) {
    auto* self = static_cast<FreerdpSession*>(disp->custom);
    if (self != nullptr) {
        // The client may send a monitor layout only after this message, so the channel counts as
        // ready here and not when it connects. The limits the server states are not used.
        self->disp_ready_.store(true);
        self->wake();
    }
    return CHANNEL_RC_OK;
}

}  // namespace talvik::rdp

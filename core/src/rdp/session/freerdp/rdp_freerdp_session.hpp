#pragma once

// One RDP session on FreeRDP 2: the library instance with its settings and callbacks, the
// connection phase and the active session. Everything here runs on the session's own thread,
// except the channel callbacks marked below, which FreeRDP may call from a channel thread of
// its own: they only touch guarded cells and wake the session's loop.

#include <freerdp/client/cliprdr.h>
#include <freerdp/client/disp.h>
#include <freerdp/freerdp.h>
#include <winpr/synch.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/secret.hpp"
#include "rdp/session/certificates/rdp_known_certs.hpp"
#include "rdp/session/certificates/rdp_tls.hpp"
#include "rdp/session/clipboard/rdp_clipboard.hpp"
#include "rdp/session/input/rdp_input.hpp"
#include "rdp/session/network/rdp_socket.hpp"
#include "rdp/session/rdp_session.hpp"

namespace talvik::rdp {

class FreerdpSession;
class ConnectWatchdog;
struct RdpConnectorConfig;
enum class RdpVirtualChannel;
// The frame state of the active session (rdp_freerdp_active.cpp).
struct ActiveFrames;

// A changed area of the desktop image, as the library's paint callbacks report it.
struct PaintedRect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// FreeRDP allocates the context; ours carries the way back to the session.
struct FreerdpClientContext {
    rdpContext base;
    FreerdpSession* session;
};

// How the connection phase ended, when it did not succeed.
struct ConnectStop {
    bool quiet = false;  // shutdown flag or a prompt event that could not be queued
    RdpError error = RdpError::IoFailure;
};

class FreerdpSession {
  public:
    FreerdpSession(asio::io_context& io, RdpSessionInputs& inputs);
    FreerdpSession(const FreerdpSession&) = delete;
    FreerdpSession& operator=(const FreerdpSession&) = delete;
    ~FreerdpSession();

    // The connection phase; on success the active session can begin.
    Result<void, ConnectStop> connect();
    // The active session, until it ends.
    void run_active();

  private:
    // rdp_freerdp_client.cpp: the instance, its settings, its callbacks.
    bool create_instance();
    void apply_settings(const RdpConnectorConfig& config);
    // Hands the connected socket over: the library connects to "|" + descriptor, with the
    // descriptor as port, and takes the socket as its connection.
    void hand_over_socket(int fd);
    static BOOL on_pre_connect(freerdp* instance);
    static BOOL on_post_connect(freerdp* instance);
    static void on_post_disconnect(freerdp* instance);
    static BOOL on_authenticate(freerdp* instance, char** username, char** password, char** domain);
    static int on_verify_certificate(freerdp* instance, const BYTE* data, size_t length,
                                     const char* hostname, UINT16 port, DWORD flags);
    static BOOL on_begin_paint(rdpContext* context);
    static BOOL on_end_paint(rdpContext* context);
    static BOOL on_desktop_resize(rdpContext* context);
    // rdp_freerdp_bitmap.cpp: bitmap updates, drawn here where the stack would be slow.
    static BOOL on_bitmap_update(rdpContext* context, const BITMAP_UPDATE* update);
    bool draw_bitmap(const BITMAP_DATA& bitmap);
    static void on_activated(void* context, ActivatedEventArgs* event);
    static void on_channel_connected(void* context, ChannelConnectedEventArgs* event);
    static void on_channel_disconnected(void* context, ChannelDisconnectedEventArgs* event);
    // rdp_freerdp_transport.cpp: the socket hand-over and the library's steps of the connection
    // sequence.
    bool watch_connection_states();
    static void on_connection_state(void* context, ConnectionStateChangeEventArgs* event);
    void connection_state_reached(int state);
    bool load_channels();
    void make_image_opaque(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    void wake() const;

    // Clipboard channel callbacks (channel thread possible).
    static UINT on_clip_monitor_ready(CliprdrClientContext* clip, const CLIPRDR_MONITOR_READY*);
    static UINT on_clip_server_capabilities(CliprdrClientContext* clip,
                                            const CLIPRDR_CAPABILITIES*);
    static UINT on_clip_server_format_list(CliprdrClientContext* clip,
                                           const CLIPRDR_FORMAT_LIST* list);
    static UINT on_clip_format_list_response(CliprdrClientContext* clip,
                                             const CLIPRDR_FORMAT_LIST_RESPONSE*);
    static UINT on_clip_data_request(CliprdrClientContext* clip,
                                     const CLIPRDR_FORMAT_DATA_REQUEST* request);
    static UINT on_clip_data_response(CliprdrClientContext* clip,
                                      const CLIPRDR_FORMAT_DATA_RESPONSE* response);
    // Display control callback (channel thread possible).
    static UINT on_display_caps(DispClientContext* disp, UINT32 max_monitors, UINT32 factor_a,
                                UINT32 factor_b);

    // rdp_freerdp_settings.cpp: the connector configuration on the library's settings.
    // Width and height within the limits of the desktop size, as for the initial size.
    static std::pair<std::uint16_t, std::uint16_t> clamp_resize(std::uint32_t width,
                                                                std::uint32_t height);

    // rdp_freerdp_connect.cpp: the certificate decision and the credentials.
    int decide_certificate(const BYTE* data, std::size_t length, DWORD flags);
    Result<void, ConnectStop> check_certificate(std::vector<std::uint8_t> der);
    Result<void, ConnectStop> obtain_credentials();
    void end_connect_attempt(ConnectStop stop);
    ConnectStop failed_connect_stop(std::optional<std::uint64_t> sent_at_end);

    // rdp_freerdp_active.cpp: the loop and what it serves.
    bool activate();
    bool serve_command(RdpCommand command);
    bool send_input(const std::vector<FastPathInputEvent>& events);
    bool request_resize(RdpResizeCommand resize);
    bool serve_deferred_resize();
    bool serve_server();
    // Queues the frame messages of what was painted (and of a reactivation) since the last
    // time; false when the session must end.
    bool emit_painted(bool terminate);
    bool serve_clipboard();
    bool clipboard_write(std::string text);
    void announce_local_formats();
    bool send_event(RdpEvent event);

    asio::io_context& io_;
    RdpSessionInputs& inputs_;

    freerdp* instance_ = nullptr;
    HANDLE wake_event_ = nullptr;

    // Connection phase.
    std::string host_;  // the profile's host without enclosing brackets
    std::uint16_t port_ = 0;
    std::optional<asio::ip::tcp::endpoint> endpoint_;
    // The descriptor handed to the library, and the text it was handed under. Once the library
    // has started on the connection (handed_over_), the descriptor is its own; the text stays
    // ours, since the library keeps pointing at it while it connects.
    int handed_fd_ = -1;
    char* handover_host_ = nullptr;
    bool handed_over_ = false;
    // A second descriptor of the same connection for the watchdog and for what the connection
    // carried; closed when the connect call has returned.
    RdpSocket watched_;
    // How far the library's connection sequence got, and what it had sent when it began
    // network-level authentication.
    int reached_state_ = 0;
    std::optional<std::uint64_t> sent_at_nla_;
    bool nla_finished_ = false;
    // The library tried to connect anew (a retry or a redirection), which is refused; its error
    // from before that attempt.
    bool reconnect_refused_ = false;
    std::uint32_t error_before_reconnect_ = 0;
    bool clipboard_enabled_ = true;
    // The virtual channels to attach, in order (the connector configuration's).
    std::vector<RdpVirtualChannel> channels_;
    std::uint32_t desktop_scale_ = 100;
    std::uint32_t device_scale_ = 100;
    ConnectWatchdog* watchdog_ = nullptr;
    bool certificate_decided_ = false;
    std::optional<ConnectStop> stop_;
    bool save_password_ = false;
    SecretString password_;
    std::optional<RdpResizeCommand> held_resize_;

    // Active session.
    // The stack's own handler of bitmap updates, for what draw_bitmap leaves to it.
    pBitmapUpdate stack_bitmap_update_ = nullptr;
    std::unique_ptr<ActiveFrames> frames_;
    std::vector<PaintedRect> dirty_;
    // The end of the first paint whose changes wait to be queued.
    std::optional<std::chrono::steady_clock::time_point> painted_at_;
    bool reactivated_ = false;
    bool active_ = false;
    // A flush from inside a paint callback could not deliver: the session ends quietly.
    bool frames_failed_ = false;
    InputStateTracker input_;
    ClipboardControl clipboard_;
    ClipboardSync clipboard_sync_{true};
    std::atomic<CliprdrClientContext*> clip_{nullptr};
    std::atomic<bool> clip_ready_{false};
    std::atomic<DispClientContext*> disp_{nullptr};
    std::atomic<bool> disp_ready_{false};
    std::chrono::steady_clock::time_point activated_at_{};
    std::optional<RdpResizeCommand> deferred_resize_;
};

}  // namespace talvik::rdp

#pragma once

// Part of the test server: one accepted connection, on a thread of its own, from the connection
// sequence to the end of the session.

#include <freerdp/peer.h>
#include <freerdp/server/cliprdr.h>
#include <freerdp/server/disp.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "rdp_server/rdp_server_state.hpp"

namespace talvik::testing {

class RdpTestPeer {
  public:
    // Takes over `client`, which the listener just accepted.
    RdpTestPeer(RdpServerState& state, freerdp_peer* client);
    RdpTestPeer(const RdpTestPeer&) = delete;
    RdpTestPeer& operator=(const RdpTestPeer&) = delete;
    ~RdpTestPeer();

    // The thread's body: returns when the client leaves, the server stops or a script ends the
    // session, with every FreeRDP object of the connection released.
    void run();
    // Hands a script to the connection's thread; dropped once the connection has ended.
    void post(RdpPeerCommand command);
    // Unblocks a thread stuck writing to a client that reads nothing (the server is stopping).
    void interrupt();

  private:
    struct Context;
    static RdpTestPeer& of(freerdp_peer* client);
    static RdpTestPeer& of(rdpContext* context);

    bool prepare();
    void configure_settings();
    void loop();
    // FreeRDP's own reading of the client's PDUs (and the callbacks it makes); kept out of line so
    // that the leak suppressions can name it.
    [[gnu::noinline]] bool read_from_client();
    void release();
    std::optional<std::chrono::milliseconds> next_wait() const;

    void start_channels();
    void start_clipboard();
    void start_display_control();
    void run_commands();
    void run_command(const RdpPeerCommand& command);
    void apply_resize(std::uint16_t width, std::uint16_t height);
    void log_off(std::uint32_t error_info);
    void drop();
    void drain_until_client_closes();
    void step_animation();

    void rebuild_image();
    bool send_region(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
    void offer_clipboard_text();
    void problem(const std::string& text);
    void record(const std::function<void(RdpConnectionRecord&)>& change);

    // FreeRDP's callbacks.
    static BOOL on_capabilities(freerdp_peer* client);
    static BOOL on_post_connect(freerdp_peer* client);
    static BOOL on_activate(freerdp_peer* client);
    static BOOL on_logon(freerdp_peer* client, SEC_WINNT_AUTH_IDENTITY* identity, BOOL automatic);
    static BOOL on_synchronize(rdpInput* input, UINT32 flags);
    static BOOL on_keyboard(rdpInput* input, UINT16 flags, UINT16 code);
    static BOOL on_unicode(rdpInput* input, UINT16 flags, UINT16 code);
    static BOOL on_mouse(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y);
    static BOOL on_extended_mouse(rdpInput* input, UINT16 flags, UINT16 x, UINT16 y);
    static BOOL on_focus_in(rdpInput* input, UINT16 toggle_states);
    static BOOL on_refresh_rect(rdpContext* context, BYTE count, const RECTANGLE_16* areas);
    static BOOL on_suppress_output(rdpContext* context, BYTE allow, const RECTANGLE_16* area);
    RdpClientSettingsRecord client_settings() const;
    void record_input(const RdpInputRecord& input);

    static UINT on_client_capabilities(CliprdrServerContext* context,
                                       const CLIPRDR_CAPABILITIES* capabilities);
    static UINT on_client_format_list(CliprdrServerContext* context,
                                      const CLIPRDR_FORMAT_LIST* list);
    static UINT on_client_format_list_response(CliprdrServerContext* context,
                                               const CLIPRDR_FORMAT_LIST_RESPONSE* response);
    static UINT on_client_format_data_request(CliprdrServerContext* context,
                                              const CLIPRDR_FORMAT_DATA_REQUEST* request);
    static UINT on_client_format_data_response(CliprdrServerContext* context,
                                               const CLIPRDR_FORMAT_DATA_RESPONSE* response);
    static UINT on_monitor_layout(DispServerContext* context,
                                  const DISPLAY_CONTROL_MONITOR_LAYOUT_PDU* pdu);

    RdpServerState& state_;
    freerdp_peer* client_;
    int id_ = 0;
    HANDLE vcm_ = nullptr;
    CliprdrServerContext* cliprdr_ = nullptr;
    DispServerContext* disp_ = nullptr;
    bool clipboard_started_ = false;
    bool display_control_started_ = false;

    // Scripts from the test's thread (and layouts from the display channel's thread).
    std::mutex commands_mutex_;
    HANDLE commands_event_ = nullptr;
    std::deque<RdpPeerCommand> commands_;
    bool finished_ = false;

    // Guards the socket against interrupt() while the connection closes it.
    std::mutex socket_mutex_;
    bool socket_open_ = true;

    std::optional<RdpDesktopImage> image_;
    // How many of the server's paints image_ holds: a draw script that arrives after a rebuild
    // already took it in must not paint over later ones again.
    std::size_t paints_applied_ = 0;
    bool needs_full_drawing_ = false;
    bool ending_ = false;
    bool clipboard_ready_ = false;
    std::optional<std::string> offered_text_;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_resize_;
    std::optional<std::chrono::steady_clock::time_point> logoff_due_;
    std::uint64_t animation_frame_ = 0;
    std::chrono::steady_clock::time_point next_animation_frame_{};
};

}  // namespace talvik::testing

#pragma once

// What the test server saw and did, one record per accepted TCP connection, for assertions.
// Written by the server's threads, read by the test through copies; wait_for() waits until a
// condition on the records holds.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace talvik::testing {

enum class RdpInputKind {
    synchronize,     // code: the toggle flags
    focus_in,        // code: the toggle states
    keyboard,        // flags: KBD_FLAGS_*, code: the scancode
    unicode,         // flags: KBD_FLAGS_DOWN or KBD_FLAGS_RELEASE, code: the UTF-16 unit
    mouse,           // flags: PTR_FLAGS_* (wheel rotation in the low bits), x, y
    extended_mouse,  // flags: PTR_XFLAGS_*, x, y
};

// One input event exactly as it arrived.
struct RdpInputRecord {
    RdpInputKind kind = RdpInputKind::keyboard;
    std::uint16_t flags = 0;
    std::uint16_t code = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;

    bool operator==(const RdpInputRecord&) const = default;
};

RdpInputRecord keyboard_input(std::uint16_t flags, std::uint16_t scancode);
RdpInputRecord unicode_input(std::uint16_t flags, std::uint16_t code);
RdpInputRecord mouse_input(std::uint16_t flags, std::uint16_t x, std::uint16_t y);
RdpInputRecord extended_mouse_input(std::uint16_t flags, std::uint16_t x, std::uint16_t y);
std::ostream& operator<<(std::ostream& out, const RdpInputRecord& record);
// The keyboard, unicode and mouse events, without the synchronize and focus events a client
// sends by itself at activation.
std::vector<RdpInputRecord> without_synchronization(const std::vector<RdpInputRecord>& inputs);

struct RdpMonitorRecord {
    std::uint32_t flags = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t physical_width = 0;
    std::uint32_t physical_height = 0;
    std::uint32_t orientation = 0;
    std::uint32_t desktop_scale_factor = 0;
    std::uint32_t device_scale_factor = 0;

    bool operator==(const RdpMonitorRecord&) const = default;
};

struct RdpDesktopSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const RdpDesktopSize&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RdpDesktopSize& size);

// What the client announced about itself, as the server read it from the client core data,
// the Client Info PDU and the capability sets (taken at the first activation).
struct RdpClientSettingsRecord {
    std::uint32_t client_build = 0;
    std::string client_name;
    std::string client_product_id;
    std::uint32_t keyboard_type = 0;
    std::uint32_t keyboard_subtype = 0;
    std::uint32_t keyboard_function_keys = 0;
    std::uint32_t keyboard_layout = 0;
    std::uint32_t connection_type = 0;
    std::uint32_t color_depth = 0;
    std::uint32_t os_major_type = 0;
    std::uint32_t desktop_scale_factor = 0;
    std::uint32_t device_scale_factor = 0;
    std::uint32_t requested_protocols = 0;
    std::uint32_t performance_flags = 0;
    std::string ime_file_name;
    std::string client_directory;
    std::string alternate_shell;
    std::string working_directory;
    bool auto_logon = false;
    bool audio_playback = false;
    bool audio_capture = false;
    bool remote_console_audio = false;
    bool remote_application_mode = false;
    bool compression = false;
    // The bitmap capability's drawing flags that allow lossy colour (dynamic colour fidelity,
    // colour subsampling).
    bool lossy_bitmaps = false;
    bool remotefx = false;
    bool nscodec = false;
    bool graphics_pipeline = false;
    bool joined_clipboard = false;
    bool joined_dynamic_channels = false;
};

struct RdpConnectionRecord {
    int id = 0;  // 1 for the first accepted connection
    // "nla", "tls" or "rdp" once negotiated; empty before (or when negotiation failed).
    std::string security;
    // The server name (SNI) of the client's TLS handshake; recorded by the stalling listener.
    std::string tls_server_name;
    // The logon: from the NLA identity, or else from the Client Info PDU (with its password).
    std::string username;
    std::string domain;
    std::string password;
    // The RDP connection sequence reached its end (PostConnect) at least once.
    bool connected = false;
    RdpClientSettingsRecord client;
    // The desktop size at each activation, the first and every reactivation.
    std::vector<RdpDesktopSize> activations;
    std::vector<RdpInputRecord> inputs;
    // Refresh requests and the client's suppress-output switch.
    int refresh_requests = 0;

    bool clipboard_ready = false;  // the client answered the clipboard's monitor-ready
    // The format identifiers of each format list the client announced, in order.
    std::vector<std::vector<std::uint32_t>> client_format_lists;
    // Each text the client sent in answer to our requests, as UTF-8.
    std::vector<std::string> client_texts;
    // How often the client asked for the text the server offered, and how often the server
    // offered one.
    int server_text_requests = 0;
    int server_text_offers = 0;

    bool display_control_ready = false;  // the disp channel is open and its caps were sent
    std::vector<std::vector<RdpMonitorRecord>> layouts;

    // Bitmap updates sent (each a batch of rectangles), and animation frames sent in full.
    std::uint64_t bitmap_updates = 0;
    std::uint64_t animation_frames = 0;
    // Every drawing the server finished sending, the activation's first included.
    int drawings_sent = 0;

    bool logged_off = false;  // the server ended the session by script
    bool ended = false;       // the connection is closed and its thread gone
    // Why the server gave up, when it was not the client's doing ("cannot ...").
    std::vector<std::string> problems;
};

class RdpServerRecorder {
  public:
    using Condition = std::function<bool(const std::vector<RdpConnectionRecord>&)>;

    std::vector<RdpConnectionRecord> connections() const;
    // How many connections were accepted (in silent mode too).
    std::size_t accepted() const;
    // Waits until `condition` holds or `limit` passes; returns whether it holds.
    bool wait_for(const Condition& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // For the server's threads.
    int add_connection();
    void update(int id, const std::function<void(RdpConnectionRecord&)>& change);

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RdpConnectionRecord> connections_;
};

}  // namespace talvik::testing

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

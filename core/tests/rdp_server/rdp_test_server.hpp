#pragma once

// A small RDP server of our own for tests, on FreeRDP's server library, listening on a free
// loopback port. Each connection runs on a thread of its own; the server draws a scripted
// desktop, records everything the client sends (logon, input, clipboard, display layouts) and
// follows the script the test gives it (clipboard text to offer, resizes, logoff). It stops, with
// every thread and descriptor it holds, when the object goes away.
//
//     RdpTestServerOptions options;
//     options.drawing = {{.x = 10, .y = 10, .width = 50, .height = 20, .color = 0xff0000}};
//     auto server = RdpTestServer::start(options);
//     ... connect to 127.0.0.1:(*server)->port() ...
//     (*server)->recorder().wait_for([](const auto& c) { return !c.empty(); }, limit);
//
// The modes `silent`, `stall_after_negotiation` and `stall_after_tls` accept TCP connections and
// stop answering at some step, for the client's time limits; `close_after_tls` closes each
// connection after the TLS handshake. These modes record the client's TLS server name.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "rdp_server/rdp_test_credentials.hpp"
#include "rdp_server/rdp_test_drawing.hpp"
#include "rdp_server/rdp_test_recorder.hpp"

namespace talvik::testing {

// The modes after `rdp` are for the client's time limits: each accepts TCP and falls silent at
// a later step, reading nothing more.
enum class RdpServerMode {
    rdp,                      // a working RDP server
    silent,                   // says nothing at all: the negotiation never gets an answer
    stall_after_negotiation,  // answers the negotiation: the TLS handshake never gets one
    stall_after_tls,          // also completes TLS: NLA or the MCS connect never get an answer
    close_after_tls,          // completes TLS, then closes the connection
};

enum class RdpServerSecurity {
    tls_only,    // TLS without network-level authentication; logon data in the Client Info PDU
    nla,         // network-level authentication (CredSSP with NTLM against the SAM file) only
    nla_or_tls,  // both offered: the client's request decides
};

// The error info codes of a server-side logoff ([MS-RDPBCGR] 2.2.5.1.1).
inline constexpr std::uint32_t rdp_error_info_logoff_by_user = 0x0000000C;
inline constexpr std::uint32_t rdp_error_info_rpc_initiated_logoff = 0x00000002;
inline constexpr std::uint32_t rdp_error_info_rpc_initiated_disconnect = 0x00000001;

struct RdpTestServerOptions {
    RdpServerMode mode = RdpServerMode::rdp;
    // The silent modes only: listen on ::1 instead of 127.0.0.1.
    bool ipv6 = false;
    // 0: a free port the kernel hands out. A fixed port lets a second server take over the
    // address of a stopped one (a changed certificate at the same host and port).
    std::uint16_t port = 0;

    // In the stalling modes, nla makes the negotiation answer select CredSSP, otherwise TLS.
    RdpServerSecurity security = RdpServerSecurity::nla;
    RdpCertificateKind certificate = RdpCertificateKind::rsa;
    // The account the SAM file accepts under NLA. Under tls_only nothing is checked: the
    // recorder shows what the client sent.
    std::string username = "talvik";
    std::string password = "Rdp-test-pw-1";
    std::string domain;  // empty: the SAM entry matches any domain

    // The desktop size the server announces in its Demand Active; none: the size the client asks
    // for in its core data, as Windows servers do.
    std::optional<RdpDesktopSize> desktop_size;
    std::uint32_t background = 0x000000;  // 0xRRGGBB
    // Painted over the background, in order, at every activation and after every resize.
    std::vector<RdpPaint> drawing;
    // A full-desktop pattern that changes with every frame (animation_color), sent frame after
    // frame from activation on: as fast as the connection takes them when the interval is 0.
    bool animate = false;
    std::chrono::milliseconds animation_interval{0};

    // Input capabilities announced to the client.
    bool unicode_input = true;
    bool extended_mouse = true;  // extended mouse buttons and the horizontal wheel

    // The clipboard channel (cliprdr), started after activation when the client joined it.
    bool clipboard = true;
    // Offered to each client once its clipboard is up, as CF_UNICODETEXT; empty: nothing is
    // offered until set_clipboard_text().
    std::string clipboard_text;
    // Asks for the client's text whenever the client announces CF_UNICODETEXT.
    bool fetch_client_clipboard = true;

    // Display control (disp over drdynvc), opened once the dynamic channel is ready after
    // activation.
    bool display_control = true;
    // Each layout the client sends resizes the desktop to its first monitor through a real
    // deactivation-reactivation.
    bool reactivate_on_layout = true;

    // A logoff this long after the first activation (the error info code, then the disconnect
    // ultimatum).
    std::optional<std::chrono::milliseconds> logoff_after;
    std::uint32_t logoff_error_info = rdp_error_info_logoff_by_user;
};

class RdpTestServer {
  public:
    static Result<std::unique_ptr<RdpTestServer>, std::string> start(
        const RdpTestServerOptions& options = {});

    RdpTestServer(const RdpTestServer&) = delete;
    RdpTestServer& operator=(const RdpTestServer&) = delete;
    ~RdpTestServer();

    std::string host() const { return "127.0.0.1"; }
    std::uint16_t port() const;
    const RdpTestServerOptions& options() const;
    // The certificate new connections are served with (none in the modes silent and
    // stall_after_negotiation).
    const RdpTestCertificate& certificate() const;
    RdpServerRecorder& recorder();

    // Scripts, each applied to every live connection and remembered for later ones where that
    // makes sense. They return at once; the recorder shows when they took effect.
    //
    // Offers text on the clipboard (also to clients that connect later).
    void set_clipboard_text(const std::string& text);
    // Paints over the current desktop and sends what changed (also part of later desktops).
    void draw(const std::vector<RdpPaint>& paints);
    // Resizes the desktop through a deactivation-reactivation, as after a display layout.
    void resize(std::uint16_t width, std::uint16_t height);
    // Logs the session off: the error info code, then the disconnect ultimatum.
    void logoff(std::uint32_t error_info = rdp_error_info_logoff_by_user);
    // Closes the TCP connections without a word (shutdown, then close).
    void drop_connections();

    // New connections from now on present a freshly made certificate of this kind.
    Result<void, std::string> replace_certificate(RdpCertificateKind kind);

    // The folder with the certificate, key and SAM file.
    const std::filesystem::path& folder() const;

    class Impl;

  private:
    explicit RdpTestServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace talvik::testing

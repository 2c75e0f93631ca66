#pragma once

// A minimal RDP client on FreeRDP's client library, to show that the test peers work: it
// connects on a thread of its own, accepts any certificate (keeping the PEM it was shown),
// decodes the desktop with FreeRDP's GDI, exchanges clipboard text and sends input and display
// layouts on request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvik::testing {

struct TestRdpClientOptions {
    // A numeric address: FreeRDP is never handed a host name.
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string username;
    std::string password;
    std::string domain;
    bool nla = true;
    bool tls = true;
    std::uint16_t width = 1024;
    std::uint16_t height = 768;
    bool clipboard = true;
    bool display_control = true;
};

struct TestRdpClientState {
    bool connect_finished = false;  // freerdp_connect returned
    bool connected = false;         // ... with success
    bool ended = false;             // the session is over and the thread gone
    std::uint32_t last_error = 0;   // freerdp_get_last_error at the end (or the failed connect)
    std::uint32_t error_info = 0;   // the server's error info, if it sent one
    std::string certificate_pem;    // what the TLS handshake presented
    int activations = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool clipboard_ready = false;        // the server's monitor-ready was answered
    bool display_control_ready = false;  // the server's display control caps arrived
    std::vector<std::string> remote_texts;
    int local_text_requests = 0;
    // Input calls FreeRDP refused (an event kind the server did not announce).
    int refused_inputs = 0;
};

class TestRdpClient {
  public:
    static std::unique_ptr<TestRdpClient> connect(const TestRdpClientOptions& options);

    TestRdpClient(const TestRdpClient&) = delete;
    TestRdpClient& operator=(const TestRdpClient&) = delete;
    // Disconnects and waits for the client's thread.
    ~TestRdpClient();

    TestRdpClientState state() const;
    bool wait_for(const std::function<bool(const TestRdpClientState&)>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The decoded desktop's colour at (x, y) as 0xRRGGBB; none before the first frame or
    // outside the desktop.
    std::optional<std::uint32_t> pixel(std::uint32_t x, std::uint32_t y) const;
    // Waits until every point has its colour.
    struct Expected {
        std::uint32_t x;
        std::uint32_t y;
        std::uint32_t color;
    };
    bool wait_for_pixels(const std::vector<Expected>& points,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Each runs on the client's thread, in order.
    void send_keyboard(std::uint16_t flags, std::uint16_t scancode);
    void send_unicode(std::uint16_t flags, std::uint16_t code);
    void send_mouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y);
    void send_extended_mouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y);
    void set_clipboard_text(const std::string& text);
    void send_layout(std::uint32_t width, std::uint32_t height);
    void disconnect();
    // Stops the client's thread from reading anything until resume_reading(): a slow consumer.
    void pause_reading();
    void resume_reading();

    class Impl;

  private:
    explicit TestRdpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace talvik::testing

#pragma once

// FreeRDP's own shadow server as a second, independent RDP peer: freerdp-shadow-cli sharing an
// Xvfb display of its own, on a free loopback port, with a throw-away HOME (where it makes its
// certificate). TLS only, or NLA against a SAM file. Both programs stop when the object goes away.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "rdp_server/background_process.hpp"
#include "rdp_server/rdp_test_credentials.hpp"
#include "rdp_server/xvfb_display.hpp"
#include "support/temp_folder.hpp"

namespace talvik::testing {

struct ShadowServerOptions {
    // true: /sec:nla with the SAM file; false: /sec:tls, no check of the logon.
    bool nla = true;
    std::string username = "talvik";
    std::string password = "Shadow-test-pw-1";
    std::string domain;
    // The shared screen.
    std::uint16_t width = 1024;
    std::uint16_t height = 768;
};

class ShadowServer {
  public:
    static Result<std::unique_ptr<ShadowServer>, std::string> start(
        const ShadowServerOptions& options = {});

    ShadowServer(const ShadowServer&) = delete;
    ShadowServer& operator=(const ShadowServer&) = delete;
    ~ShadowServer();

    std::string host() const { return "127.0.0.1"; }
    std::uint16_t port() const { return port_; }
    const ShadowServerOptions& options() const { return options_; }
    const XvfbDisplay& display() const { return *display_; }
    // The certificate the shadow server made for itself.
    const RdpTestCertificate& certificate() const { return certificate_; }
    std::string log() const;

  private:
    ShadowServer() = default;
    Result<void, std::string> launch();
    Result<void, std::string> wait_until_listening();
    void stop();

    TempFolder folder_{"talvik-shadow-"};
    ShadowServerOptions options_;
    std::unique_ptr<XvfbDisplay> display_;
    std::unique_ptr<BackgroundProcess> process_;
    RdpTestCertificate certificate_;
    std::uint16_t port_ = 0;
};

}  // namespace talvik::testing

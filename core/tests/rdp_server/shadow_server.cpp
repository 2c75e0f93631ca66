/*
 * Launches freerdp-shadow-cli against a private Xvfb display and waits until its port is
 * listening. start() sets up the display, the SAM file and the home folder once, then tries up to
 * five ports, each with a fresh process. When one listens, the certificate is read from the home
 * folder and the server is returned. launch() needs options_, display_ and port_ set before it
 * runs.
 */
#include "rdp_server/shadow_server.hpp"

#include <chrono>
#include <thread>

#include "rdp_server/loopback_ports.hpp"

namespace talvik::testing {

namespace {

namespace fs = std::filesystem;

// A port found free can be taken before the child binds it, hence several tries. Each may use up
// listen_limit, so waiting can add up to about 5 * 30 = 150 seconds.
constexpr int port_attempts = 5;
constexpr auto listen_limit = std::chrono::seconds(30);

}  // namespace

Result<std::unique_ptr<ShadowServer>, std::string> ShadowServer::start(
    const ShadowServerOptions& options) {
    std::unique_ptr<ShadowServer> server(new ShadowServer());
    server->options_ = options;
    auto display = XvfbDisplay::start(options.width, options.height);
    if (!display) {
        return fail(display.error());
    }
    server->display_ = std::move(*display);
    if (options.nla) {
        if (auto written = write_sam_file(server->folder_ / "sam", options.username,
                                          options.password, options.domain);
            !written) {
            return fail(written.error());
        }
    }
    std::error_code ignored;
    fs::create_directories(server->folder_ / "home", ignored);

    std::string last_error;
    for (int attempt = 0; attempt < port_attempts; ++attempt) {
        // Only a failure to listen leads to another attempt; having no free port or being unable
        // to launch ends start() at once.
        auto port = free_loopback_port();
        if (!port) {
            return fail(port.error());
        }
        server->port_ = *port;
        if (auto launched = server->launch(); !launched) {
            return fail(launched.error());
        }
        auto listening = server->wait_until_listening();
        if (listening) {
            // The path has to match the XDG_CONFIG_HOME that launch() sets.
            auto certificate =
                read_rdp_certificate(server->folder_ / "home/.config/freerdp/shadow/shadow.crt");
            if (!certificate) {
                return fail(certificate.error());
            }
            server->certificate_ = std::move(*certificate);
            return server;
        }
        last_error = listening.error();
        server->stop();
    }
    return fail(last_error);
}

ShadowServer::~ShadowServer() {
    stop();
}

std::string ShadowServer::log() const {
    return process_ ? process_->log() : std::string();
}

Result<void, std::string> ShadowServer::launch() {
    const fs::path home = folder_ / "home";
    BackgroundProcessOptions process;
    process.argv = {"freerdp-shadow-cli", "/port:" + std::to_string(port_),
                    "/bind-address:127.0.0.1"};
    if (options_.nla) {
        process.argv.push_back("/sec:nla");
        // Absolute, so the path holds whatever the child's working directory is.
        process.argv.push_back("/sam-file:" + fs::absolute(folder_ / "sam").string());
    } else {
        process.argv.push_back("/sec:tls");
    }
    process.argv.push_back("-auth");
    process.environment = {{"HOME", home.string()},
                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                           {"DISPLAY", display_->display()}};
    process.log_file = folder_ / "shadow.log";
    auto started = BackgroundProcess::start(process);
    if (!started) {
        return fail(started.error());
    }
    process_ = std::move(*started);
    return {};
}

// Polls every 20 ms. An exited process ends the wait early; its log goes into the error here
// because stop() then discards process_.
Result<void, std::string> ShadowServer::wait_until_listening() {
    const auto deadline = std::chrono::steady_clock::now() + listen_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (loopback_port_listening(port_)) {
            return {};
        }
        if (!process_->running()) {
            return fail("freerdp-shadow-cli exited before listening: " + process_->log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fail("freerdp-shadow-cli did not start listening: " + process_->log());
}

// Also runs between attempts; with no process it does nothing.
void ShadowServer::stop() {
    process_.reset();
}

}  // namespace talvik::testing

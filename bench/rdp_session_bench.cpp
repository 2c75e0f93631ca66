// A live RDP session against the test server drawing a full-screen pattern that changes with
// every frame, at 1920 x 1080: frames per second delivered as frame messages, and the time from
// the end of the library's painting to the messages being in the event queue. FreeRDP's own
// xfreerdp (under Xvfb) runs against the same server in the same run, for comparison; its rate
// is counted by the server. Prints its figures; it is a measurement, not a test.
//
//   rdp_session_bench [seconds]

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "model/secret_facade.hpp"
#include "rdp/session/rdp_blocking.hpp"
#include "rdp/session/rdp_session.hpp"
#include "rdp_server/background_process.hpp"
#include "rdp_server/rdp_test_server.hpp"
#include "rdp_server/xvfb_display.hpp"
#include "runtime/timeout.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace talvik;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t width = 1920;
constexpr std::uint16_t height = 1080;

model::HostProfile bench_profile(std::uint16_t port) {
    model::HostProfile profile;
    profile.id = "bench";
    profile.name = "bench";
    profile.host = "127.0.0.1";
    profile.port = port;
    profile.username = "talvik";
    profile.protocol = model::HostProtocol::rdp;
    profile.auth = model::AuthPassword{false};
    model::RdpConfig rdp;
    rdp.width = width;
    rdp.height = height;
    rdp.clipboard_enabled = false;
    profile.rdp = rdp;
    return profile;
}

using Received = std::optional<Result<rdp::RdpEvent, runtime::ReceiveError>>;

asio::awaitable<Received> next_event(rdp::SharedRdpEventReceiver events, Clock::duration limit) {
    auto locking = events->lock();
    auto guard = co_await std::move(locking);
    if (!guard) co_return std::nullopt;
    auto receive = (**guard).receive();
    auto timed = co_await runtime::with_timeout(std::move(receive), limit);
    if (!timed) co_return std::nullopt;
    co_return Received(std::move(*timed));
}

std::uint64_t frames_of(const testing::RdpServerRecorder& recorder, int id) {
    for (const auto& record : recorder.connections()) {
        if (record.id == id) return record.animation_frames;
    }
    return 0;
}

int last_connected(const testing::RdpServerRecorder& recorder) {
    int id = 0;
    for (const auto& record : recorder.connections()) {
        if (record.connected && !record.ended) id = record.id;
    }
    return id;
}

// Our session: connects, answers the prompts, then drains events for `seconds`.
void measure_session(testing::RdpTestServer& server, int seconds) {
    testing::TempFolder folder("talvik-rdp-bench-");
    auto store = std::make_shared<model::CredentialStore>("io.quillmar.talvik.bench",
                                                          model::make_in_memory_secret_facade());
    rdp::RdpSessionManager manager =
        rdp::new_rdp_session_manager(folder / "rdp_known_certs.json", store);
    manager.frame_stats = std::make_shared<rdp::RdpFrameStats>();
    asio::io_context io;
    auto started = rdp::block_on(io, rdp::start_rdp_session(manager, bench_profile(server.port())));
    if (!started) {
        std::printf("session did not start\n");
        return;
    }
    rdp::RdpSessionHandle handle = started->handle;
    bool connected = false;
    while (!connected) {
        Received event = rdp::block_on(io, next_event(handle.events, std::chrono::seconds(30)));
        if (!event || !event->has_value()) {
            std::printf("session ended before it connected\n");
            return;
        }
        const auto& value = (**event).value;
        if (std::holds_alternative<rdp::RdpCertificateEvent>(value)) {
            rdp::block_on(
                io, handle.commands.send(rdp::RdpCommand{rdp::RdpRespondCertificateCommand{true}}));
        } else if (std::holds_alternative<rdp::RdpAuthEvent>(value)) {
            rdp::block_on(io, handle.commands.send(rdp::RdpCommand{rdp::RdpRespondAuthCommand{
                                  false, SecretString(server.options().password)}}));
        } else if (const auto* state = std::get_if<rdp::RdpStateEvent>(&value)) {
            connected = state->state == session::SessionState::connected;
            if (state->state == session::SessionState::disconnected) return;
        }
    }
    const int id = last_connected(server.recorder());
    const auto start = Clock::now();
    const std::uint64_t server_start = frames_of(server.recorder(), id);
    manager.frame_stats->batches = 0;
    manager.frame_stats->total_latency_ns = 0;
    manager.frame_stats->max_latency_ns = 0;
    std::uint64_t pixels = 0;
    std::uint64_t messages = 0;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        Received event = rdp::block_on(io, next_event(handle.events, std::chrono::seconds(5)));
        if (!event || !event->has_value()) break;
        if (const auto* frame = std::get_if<rdp::RdpFrameEvent>(&(**event).value)) {
            ++messages;
            pixels += (frame->bytes.size() - 32) / 4;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t server_frames = frames_of(server.recorder(), id) - server_start;
    const std::uint64_t batches = manager.frame_stats->batches;
    const double mean_ms =
        batches != 0 ? double(manager.frame_stats->total_latency_ns) / double(batches) / 1e6 : 0;
    std::printf(
        "talvik:   %.1f frames/s delivered as frame messages (%.1f full desktops/s of "
        "pixels, %llu messages), server sent %.1f frames/s\n",
        double(batches) / elapsed, double(pixels) / (double(width) * height) / elapsed,
        static_cast<unsigned long long>(messages), double(server_frames) / elapsed);
    std::printf(
        "talvik:   end of painting to queued: mean %.2f ms, max %.2f ms over %llu "
        "batches\n",
        mean_ms, double(manager.frame_stats->max_latency_ns) / 1e6,
        static_cast<unsigned long long>(batches));
    (void)rdp::block_on(io, rdp::close_rdp_session(handle));
    while (true) {
        Received event = rdp::block_on(io, next_event(handle.events, std::chrono::seconds(10)));
        if (!event || !event->has_value()) break;
    }
    manager.threads->wait_idle();
}

// xfreerdp under Xvfb against the same server; the server counts the frames it took.
void measure_xfreerdp(testing::RdpTestServer& server, int seconds) {
    auto display = testing::XvfbDisplay::start(width, height);
    if (!display) {
        std::printf("xfreerdp: no Xvfb (%s)\n", display.error().c_str());
        return;
    }
    testing::TempFolder home("talvik-xfreerdp-home-");
    testing::BackgroundProcessOptions options;
    options.argv = {"xfreerdp",
                    "/v:127.0.0.1:" + std::to_string(server.port()),
                    "/u:" + server.options().username,
                    "/p:" + server.options().password,
                    "/size:1920x1080",
                    "/bpp:32",
                    "/cert:ignore",
                    "-clipboard",
                    "/gdi:sw",
                    "-compression"};
    options.environment = {{"DISPLAY", (*display)->display()}, {"HOME", home.path().string()}};
    options.log_file = home / "xfreerdp.log";
    const std::size_t before = server.recorder().connections().size();
    auto process = testing::BackgroundProcess::start(options);
    if (!process) {
        std::printf("xfreerdp: could not start (%s)\n", process.error().c_str());
        return;
    }
    const bool up = server.recorder().wait_for(
        [before](const auto& connections) {
            for (std::size_t i = before; i < connections.size(); ++i) {
                if (connections[i].connected) return true;
            }
            return false;
        },
        std::chrono::seconds(30));
    if (!up) {
        std::printf("xfreerdp: did not connect\n%s\n", (*process)->log().c_str());
        return;
    }
    const int id = last_connected(server.recorder());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::uint64_t start_frames = frames_of(server.recorder(), id);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t frames = frames_of(server.recorder(), id) - start_frames;
    std::printf("xfreerdp: %.1f frames/s taken from the server\n", double(frames) / elapsed);
    (*process)->stop();
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    testing::RdpTestServerOptions options;
    options.desktop_size = testing::RdpDesktopSize{width, height};
    options.animate = true;
    options.clipboard = false;
    auto server = testing::RdpTestServer::start(options);
    if (!server) {
        std::printf("test server: %s\n", server.error().c_str());
        return 1;
    }
    std::printf("1920 x 1080, full-screen pattern changing every frame, %d s each\n", seconds);
    measure_session(**server, seconds);
    measure_xfreerdp(**server, seconds);
    return 0;
}

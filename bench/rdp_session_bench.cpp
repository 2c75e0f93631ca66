// Live RDP sessions against the test server drawing a full-screen pattern that changes with every
// frame, at 1920 x 1080: our session and FreeRDP's xfreerdp (/gdi:sw under Xvfb) in alternated
// rounds on the same server, each round a new connection of one client. Prints the median of
// the rounds and their spread; it is a measurement, not a test.
//
// Both sides in the same shape: the server runs in a process of its own, so that it shares its
// process (allocator, threads) with neither client; the rate is the frames the server finished
// sending, counted by the server, in a window that starts 1 s after the server saw the client
// log on (connecting and logging on are outside it for both) and lasts the same time; both keep
// their output:
// xfreerdp draws each frame into its X window, and every frame message of our session is drawn
// into a canvas of the desktop's size, as the interface does with it. Our session also reports
// the time from the library's end of painting until the messages are in the event queue.
//
//   rdp_session_bench [seconds per round] [rounds]

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
#include "model/credentials/secret_facade.hpp"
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

// The session profile, the server's desktop and the Xvfb screen take their size from these two
// constants, but the xfreerdp argument "/size:1920x1080" and the heading printed by main spell it
// out, so a change has to be made in all of these places.
constexpr std::uint16_t width = 1920;
constexpr std::uint16_t height = 1080;
// Counted from the moment wait_for_log_on returns, on both sides. measure_xfreerdp sleeps through
// it, while measure_session goes on taking and drawing events.
constexpr auto warm_up = std::chrono::seconds(1);

model::HostProfile bench_profile(std::uint16_t port) {
    model::HostProfile profile;
    profile.id = "bench";
    profile.name = "bench";
    profile.host = "127.0.0.1";
    profile.port = port;
    profile.username = "talvik";
    profile.protocol = model::HostProtocol::rdp;
    // The profile carries no password; measure_session hands it over when the session raises an
    // RdpAuthEvent.
    profile.auth = model::AuthPassword{false};
    model::RdpConfig rdp;
    rdp.width = width;
    rdp.height = height;
    // Matches "-clipboard" on the xfreerdp side and options.clipboard in main, so that both
    // clients do the same work.
    rdp.clipboard_enabled = false;
    profile.rdp = rdp;
    return profile;
}

using Received = std::optional<Result<rdp::RdpEvent, runtime::ReceiveError>>;

// Two layers of failure: the outer optional is empty when the receiver could not be locked or
// `limit` passed, and the inner Result holds the receiver's own error. Callers treat both as the
// end of the events. The limit covers the receive alone, not the wait for the lock.
asio::awaitable<Received> next_event(rdp::SharedRdpEventReceiver events, Clock::duration limit) {
    auto locking = events->lock();
    auto guard = co_await std::move(locking);
    if (!guard) co_return std::nullopt;
    auto receive = (**guard).receive();
    auto timed = co_await runtime::with_timeout(std::move(receive), limit);
    if (!timed) co_return std::nullopt;
    co_return Received(std::move(*timed));
}

// What the bench needs of the server's record of one connection.
struct ConnectionRecord {
    // Records cross the socket pair as raw bytes, so the fields must stay plain values without
    // pointers or containers. Both ends are the same program after a fork and agree on the layout.
    // serve fills the fields by position, so their order matters there.
    std::int32_t id = 0;
    std::uint8_t connected = 0;
    std::uint8_t ended = 0;
    std::uint64_t animation_frames = 0;
};

// Loops because write may take only part of the data on a stream socket. A result of 0 or less
// gives up, and what was already sent stays sent.
bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// False also when the other end closes before `size` bytes have come, which is how serve learns
// that the bench is done. A size of 0 succeeds without touching `data`, as happens for an empty
// record list.
bool read_all(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The test server in a child process, asked for its connection records over a socket pair.
// Started before the bench has any thread of its own.
class ServerProcess {
  public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    // The order matters: closing the socket makes the child's pending read return end of stream,
    // so serve returns and the child exits. Waiting first would block for good, the child waiting
    // for a request and the parent for the child.
    ~ServerProcess() {
        if (socket_ >= 0) ::close(socket_);  // the child's end of its loop
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }

    // Returns in the parent only; the child leaves through _exit. The child reads `options` from
    // its own copy of the memory made by the fork.
    bool start(const testing::RdpTestServerOptions& options) {
        int sockets[2];
        // sockets[0] is the parent's end, sockets[1] the child's. Close-on-exec keeps both out of
        // programs executed later: a stray copy of the parent's end would stop the child from ever
        // seeing end of stream.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return false;
        child_ = ::fork();
        if (child_ < 0) return false;
        // The child must drop its copy of sockets[0] for the same reason. The death signal covers
        // a bench that ends without running the destructor.
        if (child_ == 0) {
            ::close(sockets[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Returns once the parent has closed its end. _exit then skips the exit handlers and
            // the stdio buffers inherited from the parent, which would otherwise run or be written
            // twice.
            serve(sockets[1], options);
            ::_exit(0);
        }
        ::close(sockets[1]);
        socket_ = sockets[0];
        // Blocks until the child reports its port. A port of 0 means that the server did not
        // start, and a failed read that the child ended early.
        return read_all(socket_, &port_, sizeof port_) && port_ != 0;
    }

    std::uint16_t port() const { return port_; }

    // One request byte out, then a 32-bit count and that many raw records back. Requests must not
    // overlap, since the replies share one stream. A failed exchange gives an empty list, which
    // callers cannot tell from a server without connections.
    std::vector<ConnectionRecord> records() const {
        std::uint32_t count = 0;
        const char ask = 'r';
        if (!write_all(socket_, &ask, 1) || !read_all(socket_, &count, sizeof count)) return {};
        std::vector<ConnectionRecord> records(count);
        if (!read_all(socket_, records.data(), count * sizeof(ConnectionRecord))) return {};
        return records;
    }

  private:
    static void serve(int fd, const testing::RdpTestServerOptions& options) {
        // The server's allocator keeps what it takes: left to itself it hands memory back and
        // takes it again a frame later until its thresholds have grown, which costs the first
        // connection more than the next ones, whichever client that is.
        ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        // Started after the mallopt calls so that its allocations fall under them: a block of 1920
        // x 1080 x 4 = 8,294,400 bytes is below the 32 MiB mapping threshold and is therefore
        // served from the heap.
        auto server = testing::RdpTestServer::start(options);
        const std::uint16_t port = server ? (*server)->port() : 0;
        if (!write_all(fd, &port, sizeof port) || !server) return;
        char ask = 0;
        // The value of the byte is not looked at; its arrival is the request. Each request gets a
        // fresh snapshot of the recorder.
        while (read_all(fd, &ask, 1)) {
            std::vector<ConnectionRecord> records;
            for (const auto& record : (*server)->recorder().connections()) {
                records.push_back(ConnectionRecord{record.id, record.connected, record.ended,
                                                   record.animation_frames});
            }
            const auto count = static_cast<std::uint32_t>(records.size());
            if (!write_all(fd, &count, sizeof count) ||
                !write_all(fd, records.data(), count * sizeof(ConnectionRecord))) {
                return;
            }
        }
    }

    pid_t child_ = -1;
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// The pointer leads into `records` and is valid only as long as that vector lives.
const ConnectionRecord* record_of(const std::vector<ConnectionRecord>& records, int id) {
    for (const auto& record : records) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

std::uint64_t frames_of(const ServerProcess& server, int id) {
    // Kept in a named variable because `record` points into it. The count runs from the start of
    // the connection, so callers subtract two readings to get the frames of a window.
    const auto records = server.records();
    const auto* record = record_of(records, id);
    return record != nullptr ? record->animation_frames : 0;
}

// Polls the server's records until `condition` holds or 30 s pass.
template <class Condition>
bool wait_for(const ServerProcess& server, Condition condition) {
    // Every poll passes a new snapshot to the condition, which may store what it finds, as
    // wait_for_log_on does. With 5 ms between polls an event is noticed slightly late, equally for
    // both clients.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        if (condition(server.records())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The first connection after the first `before` that logged on, or 0.
int wait_for_log_on(const ServerProcess& server, std::size_t before) {
    int id = 0;
    wait_for(server, [&](const std::vector<ConnectionRecord>& records) {
        // `before` is the number of records taken before the client started. With 2 earlier
        // connections the search begins at records[2], so their old log-ons are not taken for the
        // new one. Stopping at the first hit keeps a later connection from replacing it.
        for (std::size_t i = before; i < records.size() && id == 0; ++i) {
            if (records[i].connected) id = records[i].id;
        }
        return id != 0;
    });
    return id;
}

// So that no round shares the server with the connection of the round before.
void wait_until_ended(const ServerProcess& server, int id) {
    // A missing record counts as ended, so a failed query does not hold the bench for 30 s.
    // Running out of time is not reported either.
    wait_for(server, [id](const std::vector<ConnectionRecord>& records) {
        const auto* record = record_of(records, id);
        return record == nullptr || record->ended;
    });
}

// Where our session's frame messages are drawn, as the interface draws them on its canvas.
class Canvas {
  public:
    // Expects a 32-byte header followed by tightly packed rows of 4 bytes a pixel; a message that
    // does not fit this is dropped without a word.
    void draw(const std::vector<std::uint8_t>& message) {
        if (message.size() < 32 || std::memcmp(message.data(), "TKVB", 4) != 0) return;
        // Low byte first: the bytes 0x80 0x07 give 0x0780 = 1920.
        const auto u16 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(message[at] | (message[at + 1] << 8));
        };
        const std::uint32_t desktop_width = u16(16), desktop_height = u16(18);
        // A new desktop size starts from zeroed pixels, so width_, height_ and the buffer change
        // together.
        if (desktop_width != width_ || desktop_height != height_) {
            width_ = desktop_width;
            height_ = desktop_height;
            pixels_.assign(std::size_t{width_} * height_ * 4, 0);
        }
        const std::uint32_t x = u16(20), y = u16(22), w = u16(24), h = u16(26);
        // The sums cannot wrap, as 16-bit values are added in 32 bits. A width of 0 is refused
        // because a message of just 32 bytes would pass the size check and the copy would then
        // index one past its end.
        if (message[5] == 3 || w == 0 || x + w > width_ || y + h > height_ ||
            message.size() != 32 + std::size_t{w} * h * 4) {
            return;
        }
        // Row by row, because message rows are w * 4 bytes apart and canvas rows width_ * 4. On a
        // 1920 wide desktop a rectangle at x 5, y 2 starts at byte (2 * 1920 + 5) * 4 = 15,380.
        for (std::uint32_t row = 0; row < h; ++row) {
            std::memcpy(&pixels_[((std::size_t{y} + row) * width_ + x) * 4],
                        &message[32 + std::size_t{row} * w * 4], std::size_t{w} * 4);
        }
    }

  private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<std::uint8_t> pixels_;
};

struct SessionRound {
    double server_frames_per_second = 0;
    double messages_per_second = 0;
    double mean_latency_ms = 0;
    double max_latency_ms = 0;
};

// Goes through four stages: start the session, answer its questions until it is connected,
// measure, then close and drain. No value when any of the first three fails; once the session has
// started, closing and draining happen in either case.
std::optional<SessionRound> measure_session(const ServerProcess& server,
                                            const testing::RdpTestServerOptions& server_options,
                                            int seconds) {
    // New for each round, so no stored certificate decision carries over from the round before.
    testing::TempFolder folder("talvik-rdp-bench-");
    auto store = std::make_shared<model::CredentialStore>("io.quillmar.talvik.bench",
                                                          model::make_in_memory_secret_facade());
    rdp::RdpSessionManager manager =
        rdp::new_rdp_session_manager(folder / "rdp_known_certs.json", store);
    manager.frame_stats = std::make_shared<rdp::RdpFrameStats>();
    asio::io_context io;
    // Must be read before the session starts, or its connection could be counted among the old
    // ones and never be found.
    const std::size_t before = server.records().size();
    auto started = rdp::block_on(io, rdp::start_rdp_session(manager, bench_profile(server.port())));
    if (!started) {
        std::printf("talvik: the session did not start\n");
        return std::nullopt;
    }
    rdp::RdpSessionHandle handle = started->handle;
    std::optional<SessionRound> result;
    bool connected = false;
    while (!connected) {
        Received event = rdp::block_on(io, next_event(handle.events, std::chrono::seconds(30)));
        if (!event || !event->has_value()) break;
        const auto& value = (**event).value;
        // The certificate and password questions come as events and are answered here, as no user
        // is there to do it.
        if (std::holds_alternative<rdp::RdpCertificateEvent>(value)) {
            rdp::block_on(
                io, handle.commands.send(rdp::RdpCommand{rdp::RdpRespondCertificateCommand{true}}));
        } else if (std::holds_alternative<rdp::RdpAuthEvent>(value)) {
            rdp::block_on(io, handle.commands.send(rdp::RdpCommand{rdp::RdpRespondAuthCommand{
                                  false, SecretString(server_options.password)}}));
        } else if (const auto* state = std::get_if<rdp::RdpStateEvent>(&value)) {
            connected = state->state == session::SessionState::connected;
            if (state->state == session::SessionState::disconnected) break;
        }
    }
    // The session's own state is not enough: the window is tied to the server's record of the
    // log-on, the same event that measure_xfreerdp waits for.
    const int id = connected ? wait_for_log_on(server, before) : 0;
    if (id == 0) std::printf("talvik: the session did not connect\n");
    if (id != 0) {
        Canvas canvas;
        const auto logged_on = Clock::now();
        std::optional<Clock::time_point> start;
        std::uint64_t server_start = 0;
        std::uint64_t messages = 0;
        bool ended = false;
        // The clock is looked at only after an event, so the window closes at the first event past
        // its length and the rates divide by the time really elapsed: 300 frames in 5.02 s give
        // 59.8 frames/s, not 60.
        while (!ended) {
            Received event = rdp::block_on(io, next_event(handle.events, std::chrono::seconds(5)));
            if (!event || !event->has_value()) {
                std::printf("talvik: the session ended during the round\n");
                break;
            }
            if (auto* frame = std::get_if<rdp::RdpFrameEvent>(&(**event).value)) {
                canvas.draw(frame->bytes);
                // Warm-up messages are drawn but not counted. The message that opens the window is
                // left out as well, since `start` is set only after it.
                if (start) ++messages;
            }
            const auto now = Clock::now();
            if (!start && now - logged_on >= warm_up) {
                start = now;
                // Here and at the end of the window the time is taken just before the server is
                // asked, so the delay of the query shifts both ends alike.
                server_start = frames_of(server, id);
                // Drops the figures of the warm-up, so that mean and maximum cover the window
                // alone.
                manager.frame_stats->batches = 0;
                manager.frame_stats->total_latency_ns = 0;
                manager.frame_stats->max_latency_ns = 0;
            } else if (start && now - *start >= std::chrono::seconds(seconds)) {
                const double elapsed = std::chrono::duration<double>(now - *start).count();
                // Read once, so that the check against 0 and the division use the same number. A
                // total of 60,000,000 ns over 300 batches gives a mean of 0.2 ms.
                const std::uint64_t batches = manager.frame_stats->batches;
                SessionRound round;
                round.server_frames_per_second =
                    double(frames_of(server, id) - server_start) / elapsed;
                round.messages_per_second = double(messages) / elapsed;
                round.mean_latency_ms =
                    batches != 0
                        ? double(manager.frame_stats->total_latency_ns) / double(batches) / 1e6
                        : 0;
                round.max_latency_ms = double(manager.frame_stats->max_latency_ns) / 1e6;
                result = round;
                ended = true;
            }
        }
    }
    (void)rdp::block_on(io, rdp::close_rdp_session(handle));
    // Takes out what is still queued until the receiver reports its end or 10 s pass without an
    // event.
    while (true) {
        Received event = rdp::block_on(io, next_event(handle.events, std::chrono::seconds(10)));
        if (!event || !event->has_value()) break;
    }
    // Done while the folder, the store and the io context, all locals of this function, still
    // exist.
    manager.threads->wait_idle();
    if (id != 0) wait_until_ended(server, id);
    return result;
}

// The client runs by itself, so the window is made of sleeps and the server's frame counter is the
// only source of the figure. No value when the client does not start or log on.
std::optional<double> measure_xfreerdp(const ServerProcess& server,
                                       const testing::RdpTestServerOptions& server_options,
                                       const testing::XvfbDisplay& display, int seconds) {
    // An empty home keeps the settings and known hosts of the user running the bench out of the
    // measurement.
    testing::TempFolder home("talvik-xfreerdp-home-");
    testing::BackgroundProcessOptions options;
    options.argv = {"xfreerdp",
                    "/v:127.0.0.1:" + std::to_string(server.port()),
                    "/u:" + server_options.username,
                    "/p:" + server_options.password,
                    "/size:1920x1080",
                    "/bpp:32",
                    "/cert:ignore",
                    "-clipboard",
                    "/gdi:sw",
                    "-compression"};
    options.environment = {{"DISPLAY", display.display()}, {"HOME", home.path().string()}};
    options.log_file = home / "xfreerdp.log";
    const std::size_t before = server.records().size();
    auto process = testing::BackgroundProcess::start(options);
    if (!process) {
        std::printf("xfreerdp: could not start (%s)\n", process.error().c_str());
        return std::nullopt;
    }
    const int id = wait_for_log_on(server, before);
    if (id == 0) {
        std::printf("xfreerdp: did not connect\n%s\n", (*process)->log().c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(warm_up);
    const std::uint64_t start_frames = frames_of(server, id);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Measured rather than taken as `seconds`, since sleep_for may sleep longer than asked.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t frames = frames_of(server, id) - start_frames;
    (*process)->stop();
    wait_until_ended(server, id);
    return double(frames) / elapsed;
}

// The last line is the median of the ratios per round, not the ratio of the two medians. Rates of
// 60, 30, 50 against 50, 40, 20 give ratios of 1.2, 0.75 and 2.5 with median 1.2, while the
// medians 50 and 40 would give 1.25.
void print_sides(const std::vector<SessionRound>& ours, const std::vector<double>& peer,
                 const std::vector<double>& ratios) {
    std::vector<double> rates, messages, mean_latency, max_latency;
    for (const SessionRound& round : ours) {
        rates.push_back(round.server_frames_per_second);
        messages.push_back(round.messages_per_second);
        mean_latency.push_back(round.mean_latency_ms);
        max_latency.push_back(round.max_latency_ms);
    }
    std::printf("talvik:   frames/s counted at the server %s\n",
                bench::describe(bench::spread_of(rates), rates.size(), "", 1).c_str());
    std::printf("          frame messages/s               %s\n",
                bench::describe(bench::spread_of(messages), messages.size(), "", 1).c_str());
    std::printf(
        "          end of painting to queued: mean of a round %s\n",
        bench::describe(bench::spread_of(mean_latency), mean_latency.size(), "ms", 2).c_str());
    std::printf(
        "                                     max of a round  %s\n",
        bench::describe(bench::spread_of(max_latency), max_latency.size(), "ms", 2).c_str());
    std::printf("xfreerdp: frames/s counted at the server %s\n",
                bench::describe(bench::spread_of(peer), peer.size(), "", 1).c_str());
    const bench::Spread ratio = bench::spread_of(ratios);
    std::printf("talvik / xfreerdp per round pair: median %.2f (%.2f to %.2f) (goal: at least 1)\n",
                ratio.median, ratio.low, ratio.high);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which the lower bound turns into 1; the same
    // holds for the rounds.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // The same options start the server and supply the password to both clients, so the two sides
    // cannot drift apart on it.
    testing::RdpTestServerOptions options;
    options.desktop_size = testing::RdpDesktopSize{width, height};
    options.animate = true;
    options.clipboard = false;
    ServerProcess server;
    if (!server.start(options)) {
        std::printf("the test server did not start\n");
        return 1;
    }
    auto display = testing::XvfbDisplay::start(width, height);
    if (!display) {
        std::printf("xfreerdp: no Xvfb (%s)\n", display.error().c_str());
        return 1;
    }
    std::printf(
        "1920 x 1080, full-screen pattern changing every frame; %d alternated rounds a side of "
        "%d s after 1 s of warm-up\n",
        rounds, seconds);
    std::vector<SessionRound> ours;
    std::vector<double> peer;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        // Round by round the side that goes first changes.
        std::optional<SessionRound> mine;
        std::optional<double> theirs;
        // Rounds 0, 2, 4 begin with our session and rounds 1, 3 with xfreerdp, so a steady drift
        // of the machine does not favour one side.
        if (round % 2 == 0) {
            mine = measure_session(server, options, seconds);
            theirs = measure_xfreerdp(server, options, **display, seconds);
        } else {
            theirs = measure_xfreerdp(server, options, **display, seconds);
            mine = measure_session(server, options, seconds);
        }
        // One failed side ends the run without a summary, so the three lists below keep one entry
        // per completed round.
        if (!mine || !theirs) return 1;
        std::printf("round %d: talvik %.1f frames/s, xfreerdp %.1f frames/s\n", round + 1,
                    mine->server_frames_per_second, *theirs);
        ours.push_back(*mine);
        peer.push_back(*theirs);
        // A peer without frames gives 0 instead of a division by zero, and that 0 enters the
        // median and spread like any other ratio.
        ratios.push_back(*theirs > 0 ? mine->server_frames_per_second / *theirs : 0);
    }
    print_sides(ours, peer, ratios);
    return 0;
}

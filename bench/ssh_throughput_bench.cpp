// SSH terminal sessions against OpenSSH's own client, side by side on one loopback sshd (run as
// root with a throw-away test user) and in the same shape on both sides: every round logs in
// afresh (a new session, or a new `ssh -tt`), waits until the login shell answers, and only then
// starts the clock; both sides hand every output byte to this program, which counts it and throws
// it away. Input reaches either client from a thread of this program: written into ssh's standard
// input, or put into the session's command queue. Rounds alternate between the two sides; each
// figure is the median of its rounds (of all samples, for the latencies), with the lowest and the
// highest beside it. The session runs on as many worker threads as the application.
//
// - stream: `exec cat FILE` (256 MiB of text lines) through the remote pty, from the command
//   until the channel ends: wall time, rate, CPU time of the client (this process for the
//   session, the ssh process for OpenSSH) and of the server (the connection's sshd processes and
//   shell, login included on both sides).
// - paste: 16 MiB of text from client to server in one piece (one input command; one write into
//   ssh's standard input), into a raw pty without echo, until the remote `head -c` has read all
//   of it and said so.
// - line: after a quiet second the remote side prints the time of day in nanoseconds; the delay
//   until the client hands the line over.
// - key: one key into a raw pty with echo, after a quiet 200 ms; the time until its echo is back.
//
// Usage: ssh_throughput_bench [stream|paste|line|key ...] [--rounds N] [--stream-mib N]
//        [--paste-mib N] [--side talvik|ssh (one side only, for profiling)]
// Not a test: it prints numbers and asserts nothing. Run it from an optimised build as root.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/credentials/credential_store.hpp"
#include "runtime/worker_pool.hpp"
#include "session/ssh_session.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_folder.hpp"
#include "support/test_user.hpp"

extern char** environ;

namespace {

namespace session = talvik::session;
namespace model = talvik::model;
namespace testing = talvik::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto pause_before_key = 200ms;
constexpr int lines_per_round = 4;
constexpr int keys_per_round = 10;

std::int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double cpu_clock_seconds(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) {
        return 0;
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU time (utime + stime) of one process, or nothing once it is gone.
std::optional<double> process_cpu(pid_t pid) {
    // Read with read(2): libstdc++'s file buffer throws when the read fails, which it does for a
    // process that ends while its file is open.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) {
        return std::nullopt;
    }
    const std::string text(buffer, static_cast<std::size_t>(got));
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string field; fields >> field && values.size() < 13;) {
        values.push_back(field);
    }
    // Fields 14 and 15 of the file (utime, stime); the list starts at field 3.
    if (values.size() < 13) {
        return std::nullopt;
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(values[11]) + std::stod(values[12])) / ticks;
}

// Follows the CPU time of a fixed set of processes (one connection's sshd processes and shell)
// until they end: the last figure read of each is kept, every 10 ms.
class CpuSampler {
  public:
    explicit CpuSampler(std::vector<pid_t> pids) : pids_(std::move(pids)), last_(pids_.size()) {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stop_) {
                read_all();
                stopping_.wait_for(lock, 10ms, [&] { return stop_; });
            }
            read_all();
        });
    }
    ~CpuSampler() { (void)total(); }

    // Stops following and gives the sum.
    double total() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopping_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        double sum = 0;
        for (double value : last_) {
            sum += value;
        }
        return sum;
    }

  private:
    void read_all() {
        for (std::size_t i = 0; i < pids_.size(); ++i) {
            if (auto cpu = process_cpu(pids_[i])) {
                last_[i] = *cpu;
            }
        }
    }

    std::vector<pid_t> pids_;
    std::vector<double> last_;
    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::thread thread_;
};

// What a client hands over: counted, searched for one awaited marker, and (when asked) read for
// "T=<nanoseconds>" lines whose delay is kept. Called from the client's delivery thread.
class Capture {
  public:
    void add(const std::uint8_t* data, std::size_t size) {
        const auto at = Clock::now();
        const std::int64_t wall = wall_clock_ns();
        bool found_now = false;
        {
            std::lock_guard lock(mutex_);
            bytes_ += size;
            const std::string_view text(reinterpret_cast<const char*>(data), size);
            if (!wanted_.empty() && !found_) {
                seen_.append(text);
                if (seen_.find(wanted_) != std::string::npos) {
                    found_now = found_ = true;
                    found_at_ = at;
                    seen_.clear();
                } else if (seen_.size() > wanted_.size()) {
                    seen_.erase(0, seen_.size() - wanted_.size());
                }
            }
            if (stamps_) {
                read_stamps(text, wall);
            }
        }
        // Only a waiter for the marker is woken: a wake-up per block would cost the side that
        // delivers more blocks more CPU time.
        if (found_now) {
            changed_.notify_all();
        }
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    // Starts waiting for `marker`; call it before whatever makes the marker appear.
    void expect(std::string marker) {
        std::lock_guard lock(mutex_);
        wanted_ = std::move(marker);
        found_ = false;
        seen_.clear();
    }

    // The moment the expected marker arrived, or nothing when it did not within `limit`.
    std::optional<Clock::time_point> wait_found(Clock::duration limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return found_ || closed_; }) || !found_) {
            return std::nullopt;
        }
        wanted_.clear();
        return found_at_;
    }

    bool wait_closed(Clock::duration limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return closed_; });
    }

    void keep_stamps() {
        std::lock_guard lock(mutex_);
        stamps_ = true;
    }
    std::vector<double> stamp_delays_us() {
        std::lock_guard lock(mutex_);
        return delays_us_;
    }
    std::size_t bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

  private:
    void read_stamps(std::string_view text, std::int64_t wall) {
        line_.append(text);
        for (std::size_t at; (at = line_.find("T=")) != std::string::npos;) {
            const std::size_t end = line_.find('\n', at);
            if (end == std::string::npos) {
                break;
            }
            // The typed command line holds "T=%" too; only printed times are numbers.
            const std::int64_t written = std::atoll(line_.c_str() + at + 2);
            if (written > 0) {
                delays_us_.push_back(static_cast<double>(wall - written) / 1000.0);
            }
            line_.erase(0, end + 1);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t bytes_ = 0;
    std::string wanted_;
    std::string seen_;
    bool found_ = false;
    Clock::time_point found_at_;
    bool closed_ = false;
    bool stamps_ = false;
    std::string line_;
    std::vector<double> delays_us_;
};

// One logged-in terminal of either side.
class Terminal {
  public:
    Terminal() = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    virtual ~Terminal() = default;

    // Hands `bytes` to the client as typed or pasted input; returns once the client has them.
    virtual void send(const std::string& bytes) = 0;
    // Ends the terminal from the client's side.
    virtual void hang_up() = 0;
    // CPU time the client has used so far.
    virtual double cpu_seconds() = 0;
    // Waits until the client has delivered everything and ended.
    virtual bool wait_closed(Clock::duration limit) = 0;

    Capture& output() { return *capture_; }

  protected:
    std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
};

template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> task) {
    co_return std::optional<T>(co_await std::move(task));
}

template <class T>
T run_on(asio::any_io_executor executor, asio::awaitable<T> task) {
    return std::move(
        *asio::co_spawn(executor, as_optional(std::move(task)), asio::use_future).get());
}

// Drains a session's events like the application's forwarder: answers the host-key question and
// hands every Output block to the capture.
class Drain {
  public:
    Drain(session::SshSessionHandle handle, std::shared_ptr<Capture> capture)
        : handle_(std::move(handle)), capture_(std::move(capture)) {}

    asio::awaitable<void> run() {
        auto guard = co_await handle_.events->lock();
        auto& receiver = **guard;
        for (;;) {
            auto event = co_await receiver.receive();
            if (!event) {
                break;
            }
            if (auto* output = std::get_if<session::SessionEvent::Output>(&event->value)) {
                capture_->add(output->bytes.data(), output->bytes.size());
            } else if (auto* prompt = std::get_if<session::SessionEvent::Prompt>(&event->value)) {
                if (prompt->prompt.kind == session::PromptKind::host_key) {
                    (void)session::answer_ssh_prompt(
                        handle_, prompt->prompt.prompt_id,
                        session::PromptAnswer::host_key_decision(true));
                }
            } else if (auto* state = std::get_if<session::SessionEvent::State>(&event->value)) {
                set_state(state->state);
            } else if (auto* error = std::get_if<session::SessionEvent::Error>(&event->value)) {
                std::cerr << "session error: " << error->message << "\n";
            }
        }
        set_state(session::SessionState::disconnected);
        capture_->close();
    }

    bool wait_for(session::SessionState wanted, Clock::duration limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return state_ >= wanted; });
    }

  private:
    void set_state(session::SessionState state) {
        {
            std::lock_guard lock(mutex_);
            state_ = std::max(state_, state);
        }
        changed_.notify_all();
    }

    session::SshSessionHandle handle_;
    std::shared_ptr<Capture> capture_;
    std::mutex mutex_;
    std::condition_variable changed_;
    session::SessionState state_ = session::SessionState::connecting;
};

class SessionTerminal final : public Terminal {
  public:
    SessionTerminal(asio::any_io_executor executor, session::SshSessionHandle handle)
        : executor_(std::move(executor)), handle_(std::move(handle)) {
        drain_ = std::make_shared<Drain>(handle_, capture_);
        asio::co_spawn(
            executor_, [drain = drain_]() -> asio::awaitable<void> { co_await drain->run(); },
            asio::detached);
    }
    ~SessionTerminal() override {
        hang_up();
        (void)output().wait_closed(30s);
    }

    bool connected() { return drain_->wait_for(session::SessionState::connected, 30s); }

    // Like a write into ssh's standard input: the bytes go straight into the session's command
    // queue from this thread, which wakes the session; only a full queue is waited for on the
    // runtime, the way write_ssh_input() waits.
    void send(const std::string& bytes) override {
        std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        session::SessionCommand command{session::SessionCommand::Input{std::move(input)}};
        auto queued = handle_.commands.try_send(std::move(command));
        if (!queued && queued.error().reason == talvik::runtime::SendFailure::full) {
            auto& held = std::get<session::SessionCommand::Input>(queued.error().item.value);
            (void)run_on(executor_, session::write_ssh_input(handle_, std::move(held.bytes)));
        }
    }
    void hang_up() override { (void)session::close_ssh_session(handle_); }
    double cpu_seconds() override { return cpu_clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }
    bool wait_closed(Clock::duration limit) override { return output().wait_closed(limit); }

  private:
    asio::any_io_executor executor_;
    session::SshSessionHandle handle_;
    std::shared_ptr<Drain> drain_;
};

// `ssh -tt` with pipes for its standard input and output; a thread reads the output.
class OpenSshTerminal final : public Terminal {
  public:
    static std::unique_ptr<OpenSshTerminal> start(const std::vector<std::string>& args) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            return nullptr;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        if (spawned != 0) {
            ::close(input[1]);
            ::close(output[0]);
            return nullptr;
        }
        return std::unique_ptr<OpenSshTerminal>(new OpenSshTerminal(pid, input[1], output[0]));
    }

    ~OpenSshTerminal() override {
        hang_up();
        if (!reaped_ && !wait_closed(10s)) {
            ::kill(pid_, SIGKILL);
            (void)wait_closed(10s);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        ::close(output_fd_);
    }

    void send(const std::string& bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(input_fd_, bytes.data() + done, bytes.size() - done);
            if (written <= 0) {
                return;
            }
            done += static_cast<std::size_t>(written);
        }
    }
    void hang_up() override {
        if (input_fd_ >= 0) {
            ::close(std::exchange(input_fd_, -1));
        }
    }
    double cpu_seconds() override {
        if (reaped_) {
            return final_cpu_;
        }
        clockid_t clock{};
        return ::clock_getcpuclockid(pid_, &clock) == 0 ? cpu_clock_seconds(clock) : 0;
    }
    bool wait_closed(Clock::duration limit) override {
        if (reaped_) {
            return true;
        }
        if (!output().wait_closed(limit)) {
            return false;
        }
        // The output ends when ssh exits; the exit itself follows at once.
        int status = 0;
        rusage usage{};
        if (::wait4(pid_, &status, 0, &usage) == pid_) {
            reaped_ = true;
            final_cpu_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        }
        return reaped_;
    }

  private:
    OpenSshTerminal(pid_t pid, int input_fd, int output_fd)
        : pid_(pid), input_fd_(input_fd), output_fd_(output_fd) {
        reader_ = std::thread([this, capture = capture_] {
            std::vector<std::uint8_t> chunk(1 << 16);
            for (;;) {
                const ssize_t got = ::read(output_fd_, chunk.data(), chunk.size());
                if (got <= 0) {
                    break;
                }
                capture->add(chunk.data(), static_cast<std::size_t>(got));
            }
            capture->close();
        });
    }

    pid_t pid_;
    int input_fd_;
    int output_fd_;
    std::thread reader_;
    bool reaped_ = false;
    double final_cpu_ = 0;
};

// A series of figures with its median and spread.
struct Series {
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    void add(const std::vector<double>& more) {
        values.insert(values.end(), more.begin(), more.end());
    }
    double median() const {
        if (values.empty()) {
            return 0;
        }
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    std::string text(int decimals) const {
        if (values.empty()) {
            return "-";
        }
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%.*f [%.*f..%.*f]", decimals, median(), decimals,
                      *low, decimals, *high);
        return buffer;
    }
};

// Both sides' series of one measure.
struct Measure {
    explicit Measure(std::string measure_name, int shown_decimals = 3)
        : name(std::move(measure_name)), decimals(shown_decimals) {}

    std::string name;
    int decimals;
    Series ours;
    Series openssh;
};

struct Options {
    std::set<std::string> parts;
    int rounds = 5;
    std::size_t stream_bytes = 256u << 20;
    std::size_t paste_bytes = 16u << 20;
    // Empty for both sides; "talvik" or "ssh" for one (for profiling).
    std::string side;
};

struct Bench {
    explicit Bench(const Options& options) : options_(options) {}

    // As many workers as the application runs.
    talvik::runtime::WorkerPool pool{std::max<std::size_t>(2, std::thread::hardware_concurrency())};
    testing::TempFolder folder{"talvik-bench-"};
    session::SshSessionManager manager;
    std::unique_ptr<testing::SshdServer> server;
    std::filesystem::path key;
    std::filesystem::path text;
    const Options& options_;

    bool set_up() {
        const auto public_line = testing::generate_key(folder / "id_ed25519", "ed25519");
        if (!public_line) {
            std::cerr << "key: " << public_line.error() << "\n";
            return false;
        }
        key = folder / "id_ed25519";
        testing::SshdOptions options;
        options.host_key_types = {"ed25519"};
        options.use_test_user = true;
        options.authentication_methods = "publickey";
        options.authorized_keys = {*public_line};
        auto started = testing::SshdServer::start(options);
        if (!started) {
            std::cerr << "sshd: " << started.error() << "\n";
            return false;
        }
        server = std::move(*started);
        text = server->test_user()->home() / "stream.txt";
        {
            std::ofstream out(text, std::ios::binary);
            std::string line;
            std::size_t written = 0;
            for (std::size_t i = 0; written < options_.stream_bytes; ++i) {
                line = "line " + std::to_string(i) +
                       " of the stream, some printable text to fill it\n";
                out << line;
                written += line.size();
            }
        }
        std::filesystem::permissions(
            text, std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
        manager = session::new_ssh_session_manager(
            folder / "known_hosts", std::nullopt,
            std::make_shared<const model::CredentialStore>(std::string(model::app_identifier()),
                                                           model::make_in_memory_secret_facade()),
            pool.executor());
        return true;
    }

    model::HostProfile profile() const {
        model::HostProfile p;
        p.id = "bench";
        p.name = "bench";
        p.host = server->host();
        p.port = server->port();
        p.username = server->user();
        p.auth = model::AuthPrivateKey{key.string(), false};
        p.keepalive_secs = 30;
        return p;
    }

    // A logged-in terminal whose shell has answered, or null.
    std::unique_ptr<Terminal> open(bool openssh) {
        std::unique_ptr<Terminal> terminal;
        if (openssh) {
            terminal = OpenSshTerminal::start(
                {"ssh", "-tt", "-q", "-F", "/dev/null", "-i", key.string(), "-o",
                 "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no", "-o",
                 "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-p",
                 std::to_string(server->port()), server->user() + "@" + server->host()});
        } else {
            auto handle =
                run_on(pool.executor(), session::start_ssh_session(manager, profile(), "tab"));
            if (!handle) {
                return nullptr;
            }
            auto session_terminal = std::make_unique<SessionTerminal>(pool.executor(), *handle);
            if (!session_terminal->connected()) {
                return nullptr;
            }
            terminal = std::move(session_terminal);
        }
        if (!terminal || !run_command(*terminal, "echo RE''ADY", "READY")) {
            return nullptr;
        }
        return terminal;
    }

    // Types `command` and waits until `marker` comes back.
    static bool run_command(Terminal& terminal, const std::string& command,
                            const std::string& marker) {
        terminal.output().expect(marker);
        terminal.send(command + "\n");
        return terminal.output().wait_found(60s).has_value();
    }

    // Waits until the server has reaped the processes of the last connection.
    void wait_server_idle() const {
        const auto deadline = Clock::now() + 20s;
        while (!server->connection_processes().empty() && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }

    struct StreamFigures {
        double seconds = 0;
        std::size_t bytes = 0;
        double client_cpu = 0;
        double server_cpu = 0;
    };

    std::optional<StreamFigures> stream_round(bool openssh) {
        wait_server_idle();
        StreamFigures figures;
        {
            auto terminal = open(openssh);
            if (!terminal) {
                return std::nullopt;
            }
            // Only this connection's processes exist now; the shell becomes `cat`.
            CpuSampler server_side(server->connection_processes());
            const std::size_t bytes_before = terminal->output().bytes();
            const double cpu_before = terminal->cpu_seconds();
            const auto start = Clock::now();
            terminal->send("exec cat " + text.string() + "\n");
            if (!terminal->wait_closed(600s)) {
                return std::nullopt;
            }
            figures.seconds = seconds_between(start, Clock::now());
            figures.client_cpu = terminal->cpu_seconds() - cpu_before;
            figures.bytes = terminal->output().bytes() - bytes_before;
            wait_server_idle();
            figures.server_cpu = server_side.total();
        }
        return figures;
    }

    struct PasteFigures {
        double seconds = 0;
        double client_cpu = 0;
    };

    std::optional<PasteFigures> paste_round(bool openssh, const std::string& data) {
        auto terminal = open(openssh);
        if (!terminal) {
            return std::nullopt;
        }
        const std::string setup = "stty raw -echo; echo GO''GO; head -c " +
                                  std::to_string(data.size()) + " >/dev/null; echo PA''STED";
        if (!run_command(*terminal, setup, "GOGO")) {
            return std::nullopt;
        }
        terminal->output().expect("PASTED");
        const double cpu_before = terminal->cpu_seconds();
        const auto start = Clock::now();
        terminal->send(data);
        const auto done = terminal->output().wait_found(300s);
        if (!done) {
            return std::nullopt;
        }
        PasteFigures figures{seconds_between(start, *done), terminal->cpu_seconds() - cpu_before};
        terminal->send("exit\n");
        return figures;
    }

    std::optional<std::vector<double>> line_round(bool openssh) {
        auto terminal = open(openssh);
        if (!terminal) {
            return std::nullopt;
        }
        terminal->output().keep_stamps();
        // One process prints the time of day right before each write, after a quiet second.
        terminal->send("stty -echo; exec perl -MTime::HiRes=time,sleep -e '$|=1; for (1.." +
                       std::to_string(lines_per_round) +
                       ") { sleep 1; printf qq(T=%.0f\\n), time()*1e9 }'\n");
        if (!terminal->wait_closed(60s)) {
            return std::nullopt;
        }
        return terminal->output().stamp_delays_us();
    }

    std::optional<std::vector<double>> key_round(bool openssh) {
        auto terminal = open(openssh);
        if (!terminal) {
            return std::nullopt;
        }
        if (!run_command(*terminal, "stty raw echo; echo GO''GO; exec cat >/dev/null", "GOGO")) {
            return std::nullopt;
        }
        std::vector<double> delays;
        const std::string keys = "qwertzuiopasdfghjklyxcvbnm";
        for (int k = 0; k < keys_per_round; ++k) {
            const std::string typed(1, keys[static_cast<std::size_t>(k) % keys.size()]);
            std::this_thread::sleep_for(pause_before_key);
            terminal->output().expect(typed);
            const auto sent = Clock::now();
            terminal->send(typed);
            const auto echoed = terminal->output().wait_found(10s);
            if (!echoed) {
                return std::nullopt;
            }
            delays.push_back(seconds_between(sent, *echoed) * 1e6);
        }
        return delays;
    }
};

std::string side_name(bool openssh) {
    return openssh ? "ssh -tt" : "talvik";
}

void print_table(const std::vector<Measure>& measures, int rounds) {
    std::printf("\n%-34s %-30s %-30s %s\n", "median [min..max]", "talvik session", "ssh -tt",
                "talvik/ssh");
    for (const auto& m : measures) {
        if (m.ours.values.empty() && m.openssh.values.empty()) {
            continue;
        }
        const double theirs = m.openssh.median();
        std::printf("%-34s %-30s %-30s %.2f\n", m.name.c_str(), m.ours.text(m.decimals).c_str(),
                    m.openssh.text(m.decimals).c_str(), theirs > 0 ? m.ours.median() / theirs : 0);
    }
    std::printf("(%d rounds per side, alternated; load average at the end:", rounds);
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) {
        std::printf(" %.2f %.2f %.2f", load[0], load[1], load[2]);
    }
    std::printf("; %u CPUs)\n", std::thread::hardware_concurrency());
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--rounds" && has_value) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--stream-mib" && has_value) {
            options.stream_bytes = static_cast<std::size_t>(std::atoi(argv[++i])) << 20;
        } else if (arg == "--paste-mib" && has_value) {
            options.paste_bytes = static_cast<std::size_t>(std::atoi(argv[++i])) << 20;
        } else if (arg == "--side" && has_value) {
            options.side = argv[++i];
        } else if (arg == "stream" || arg == "paste" || arg == "line" || arg == "key") {
            options.parts.insert(arg);
        } else {
            std::cerr << "usage: ssh_throughput_bench [stream|paste|line|key ...] [--rounds N] "
                         "[--stream-mib N] [--paste-mib N] [--side talvik|ssh]\n";
            return std::nullopt;
        }
    }
    if (options.parts.empty()) {
        options.parts = {"stream", "paste", "line", "key"};
    }
    return options;
}

std::string paste_text(std::size_t size) {
    std::string data;
    data.reserve(size);
    for (std::size_t i = 0; data.size() < size; ++i) {
        data += "pasted line " + std::to_string(i) + " with some printable text in it\n";
    }
    data.resize(size);
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        return 2;
    }
    if (!testing::root_peers_unavailable().empty()) {
        std::cerr << "needs root: " << testing::root_peers_unavailable() << "\n";
        return 1;
    }
    ::unsetenv("SSH_AUTH_SOCK");
    ::signal(SIGPIPE, SIG_IGN);
    Bench bench(*options);
    if (!bench.set_up()) {
        return 1;
    }
    const auto wants = [&](const char* part) { return options->parts.count(part) > 0; };
    Measure stream_wall{"stream " + std::to_string(options->stream_bytes >> 20) + " MiB: wall s"};
    Measure stream_rate{"stream: MiB/s", 1};
    Measure stream_cpu{"stream: client CPU s"};
    Measure stream_server{"stream: server CPU s"};
    Measure paste_rate{"paste " + std::to_string(options->paste_bytes >> 20) + " MiB: MiB/s", 1};
    Measure paste_cpu{"paste: client CPU s"};
    Measure line_delay{"line after 1 s quiet: us", 0};
    Measure key_delay{"key echo after 200 ms: us", 0};
    const std::string paste = wants("paste") ? paste_text(options->paste_bytes) : std::string();

    for (int round = 0; round < options->rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool openssh = (round + turn) % 2 == 0;
            if (!options->side.empty() && options->side != (openssh ? "ssh" : "talvik")) {
                continue;
            }
            const auto pick = [&](Measure& m) -> Series& { return openssh ? m.openssh : m.ours; };
            const std::string who = side_name(openssh);
            if (wants("stream")) {
                const auto f = bench.stream_round(openssh);
                if (!f) {
                    std::cerr << who << ": stream round failed\n";
                    return 1;
                }
                const double rate = static_cast<double>(f->bytes) / f->seconds / (1 << 20);
                pick(stream_wall).add(f->seconds);
                pick(stream_rate).add(rate);
                pick(stream_cpu).add(f->client_cpu);
                pick(stream_server).add(f->server_cpu);
                std::printf(
                    "round %d %-8s stream: %zu bytes in %.3f s = %.1f MiB/s, client CPU "
                    "%.3f s, server CPU %.2f s\n",
                    round + 1, who.c_str(), f->bytes, f->seconds, rate, f->client_cpu,
                    f->server_cpu);
            }
            if (wants("paste")) {
                const auto f = bench.paste_round(openssh, paste);
                if (!f) {
                    std::cerr << who << ": paste round failed\n";
                    return 1;
                }
                const double rate = static_cast<double>(paste.size()) / f->seconds / (1 << 20);
                pick(paste_rate).add(rate);
                pick(paste_cpu).add(f->client_cpu);
                std::printf("round %d %-8s paste: %.3f s = %.1f MiB/s, client CPU %.3f s\n",
                            round + 1, who.c_str(), f->seconds, rate, f->client_cpu);
            }
            if (wants("line")) {
                const auto delays = bench.line_round(openssh);
                if (!delays) {
                    std::cerr << who << ": line round failed\n";
                    return 1;
                }
                pick(line_delay).add(*delays);
                Series round_delays{*delays};
                std::printf("round %d %-8s line latency us: %s\n", round + 1, who.c_str(),
                            round_delays.text(0).c_str());
            }
            if (wants("key")) {
                const auto delays = bench.key_round(openssh);
                if (!delays) {
                    std::cerr << who << ": key round failed\n";
                    return 1;
                }
                pick(key_delay).add(*delays);
                Series round_delays{*delays};
                std::printf("round %d %-8s key echo us: %s\n", round + 1, who.c_str(),
                            round_delays.text(0).c_str());
            }
            std::fflush(stdout);
        }
    }
    print_table({stream_wall, stream_rate, stream_cpu, stream_server, paste_rate, paste_cpu,
                 line_delay, key_delay},
                options->rounds);
    return 0;
}

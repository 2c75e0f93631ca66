// Terminal throughput and latency of an SSH session against OpenSSH's own client, both on the
// same loopback sshd (run as root with a throw-away test user) and the same pseudo-terminal:
//
// - throughput: 256 MiB of text printed by `cat` through the remote pty, counted as Output
//   bytes by a session, and the same file through `ssh -tt host cat file >/dev/null`; the ratio
//   of the two rates is printed (goal: at least 0.9);
// - latency: after a quiet second, the remote shell prints the time of day in nanoseconds; the
//   delay until the session's Output event carries it is printed (goal: under 1 ms above the
//   network round trip, which on loopback is a few microseconds).
//
// Not a test: it prints numbers and asserts nothing. Run it in a Release build as root.

#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/credentials/credential_store.hpp"
#include "runtime/worker_pool.hpp"
#include "session/ssh_session.hpp"
#include "support/run_program.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_folder.hpp"
#include "support/test_user.hpp"

namespace {

namespace session = talvik::session;
namespace model = talvik::model;
namespace testing = talvik::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t stream_size = 256u << 20;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Drains a session's events: answers the host-key question, counts Output bytes and calls
// `on_output` with each event's bytes.
class Drain {
  public:
    explicit Drain(session::SshSessionHandle handle) : handle_(std::move(handle)) {}

    std::function<void(const std::vector<std::uint8_t>&)> on_output;

    asio::awaitable<void> run() {
        auto guard = co_await handle_.events->lock();
        auto& receiver = **guard;
        for (;;) {
            auto event = co_await receiver.receive();
            if (!event) {
                break;
            }
            if (auto* output = std::get_if<session::SessionEvent::Output>(&event->value)) {
                bytes_ += output->bytes.size();
                if (on_output) {
                    on_output(output->bytes);
                }
            } else if (auto* prompt = std::get_if<session::SessionEvent::Prompt>(&event->value)) {
                if (prompt->prompt.kind == session::PromptKind::host_key &&
                    !prompt->prompt.prompt_id.empty()) {
                    (void)session::answer_ssh_prompt(
                        handle_, prompt->prompt.prompt_id,
                        session::PromptAnswer::host_key_decision(true));
                }
            } else if (auto* state = std::get_if<session::SessionEvent::State>(&event->value)) {
                set_state(state->state, state->reason.value_or(""));
            } else if (auto* error = std::get_if<session::SessionEvent::Error>(&event->value)) {
                std::cerr << "session error: " << error->message << "\n";
            }
        }
        set_state(session::SessionState::disconnected, "ended");
    }

    bool wait_for(session::SessionState wanted, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return state_ >= wanted; });
    }
    std::size_t bytes() const { return bytes_.load(); }
    std::string reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }

  private:
    void set_state(session::SessionState state, std::string reason) {
        {
            std::lock_guard lock(mutex_);
            if (state > state_ || reason_.empty()) {
                state_ = std::max(state_, state);
                if (state == session::SessionState::disconnected && reason_.empty()) {
                    reason_ = std::move(reason);
                }
            }
        }
        changed_.notify_all();
    }

    session::SshSessionHandle handle_;
    std::atomic<std::size_t> bytes_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    session::SessionState state_ = session::SessionState::connecting;
    std::string reason_;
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

struct Bench {
    talvik::runtime::WorkerPool pool{4};
    testing::TempFolder folder{"talvik-bench-"};
    session::SshSessionManager manager;
    std::unique_ptr<testing::SshdServer> server;
    std::filesystem::path key;
    std::filesystem::path text;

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
            for (std::size_t i = 0; written < stream_size; ++i) {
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

    // Starts a session and waits until its shell runs.
    std::pair<session::SshSessionHandle, std::shared_ptr<Drain>> connect() {
        auto handle =
            run_on(pool.executor(), session::start_ssh_session(manager, profile(), "tab"));
        if (!handle) {
            std::cerr << "start failed\n";
            std::exit(1);
        }
        auto drain = std::make_shared<Drain>(*handle);
        return {*handle, drain};
    }

    void spawn(const std::shared_ptr<Drain>& drain) {
        asio::co_spawn(
            pool.executor(), [drain]() -> asio::awaitable<void> { co_await drain->run(); },
            asio::detached);
    }

    void write(const session::SshSessionHandle& handle, const std::string& text_to_send) {
        std::vector<std::uint8_t> bytes(text_to_send.begin(), text_to_send.end());
        (void)run_on(pool.executor(), session::write_ssh_input(handle, std::move(bytes)));
    }

    double session_rate() {
        auto [handle, drain] = connect();
        spawn(drain);
        if (!drain->wait_for(session::SessionState::connected, 30s)) {
            std::cerr << "session did not connect: " << drain->reason() << "\n";
            std::exit(1);
        }
        std::this_thread::sleep_for(300ms);
        const std::size_t before = drain->bytes();
        const auto start = Clock::now();
        write(handle, "exec cat " + text.string() + "\n");
        drain->wait_for(session::SessionState::disconnected, 600s);
        const double elapsed = seconds_since(start);
        const std::size_t bytes = drain->bytes() - before;
        std::printf("session: %zu bytes in %.3f s = %.1f MiB/s (%s)\n", bytes, elapsed,
                    bytes / elapsed / (1 << 20), drain->reason().c_str());
        return bytes / elapsed;
    }

    double openssh_rate() {
        const auto start = Clock::now();
        const std::string command =
            "ssh -tt -q -i " + key.string() +
            " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -p " +
            std::to_string(server->port()) + " " + server->user() + "@" + server->host() + " cat " +
            text.string() + " > " + (folder / "openssh.out").string() + " 2>/dev/null";
        const int status = std::system(command.c_str());
        const double elapsed = seconds_since(start);
        const auto bytes = std::filesystem::file_size(folder / "openssh.out");
        std::filesystem::remove(folder / "openssh.out");
        std::printf("openssh: %ju bytes in %.3f s = %.1f MiB/s (status %d)\n",
                    static_cast<std::uintmax_t>(bytes), elapsed, bytes / elapsed / (1 << 20),
                    status);
        return bytes / elapsed;
    }

    void latency() {
        auto [handle, drain] = connect();
        std::mutex mutex;
        std::string seen;
        std::vector<double> delays;
        drain->on_output = [&](const std::vector<std::uint8_t>& bytes) {
            const std::int64_t now = wall_clock_ns();
            std::lock_guard lock(mutex);
            seen.append(bytes.begin(), bytes.end());
            for (std::size_t at; (at = seen.find("T=")) != std::string::npos;) {
                const std::size_t end = seen.find('\n', at);
                if (end == std::string::npos) {
                    break;
                }
                const std::int64_t written = std::atoll(seen.c_str() + at + 2);
                if (written > 0) {
                    delays.push_back((now - written) / 1000.0);
                }
                seen.erase(0, end + 1);
            }
        };
        spawn(drain);
        if (!drain->wait_for(session::SessionState::connected, 30s)) {
            std::exit(1);
        }
        // The echo of the typed command is cut off, so only the printed times are read.
        // One process prints the time of day right before each write, after a quiet second.
        write(handle,
              "stty -echo; exec perl -MTime::HiRes=time,sleep -e '$|=1; for (1..10) "
              "{ sleep 1; printf qq(T=%.0f\\n), time()*1e9 }'\n");
        drain->wait_for(session::SessionState::disconnected, 60s);
        std::lock_guard lock(mutex);
        double total = 0;
        double worst = 0;
        for (double d : delays) {
            total += d;
            worst = std::max(worst, d);
        }
        std::printf(
            "latency after a quiet second (remote write to Output event): %zu samples, "
            "mean %.0f us, worst %.0f us\n",
            delays.size(), delays.empty() ? 0.0 : total / delays.size(), worst);
    }
};

}  // namespace

// With an argument, runs only "throughput" or only "latency".
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (!testing::root_peers_unavailable().empty()) {
        std::cerr << "needs root: " << testing::root_peers_unavailable() << "\n";
        return 1;
    }
    ::unsetenv("SSH_AUTH_SOCK");
    Bench bench;
    if (!bench.set_up()) {
        return 1;
    }
    if (only.empty() || only == "throughput") {
        // Alternating rounds; the best of each side is compared, since other work on the
        // machine only ever slows a round down.
        double openssh = 0;
        double ours = 0;
        for (int round = 0; round < 3; ++round) {
            openssh = std::max(openssh, bench.openssh_rate());
            ours = std::max(ours, bench.session_rate());
        }
        std::printf("throughput ratio (session / openssh, best of 3 each): %.2f\n", ours / openssh);
    }
    if (only.empty() || only == "latency") {
        bench.latency();
    }
    return 0;
}

/*
 * Runs a scripted SSH server on the loopback address for tests, with libssh and one background
 * thread. SshTestServer::start() prepares a host key, the authorized keys, a listener and a
 * wake-up pipe, then hands them all to a Loop, whose thread accepts clients and moves their
 * connections on. Test code reaches that thread in two ways: steps are posted to a locked inbox
 * followed by a byte in the pipe, and results come back through the Recorder. Each pass of the
 * loop does its work first and then blocks in the libssh event poll until a descriptor is ready or
 * a scripted pause ends.
 */
#include "support/ssh_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <sstream>
#include <thread>

#include "support/ssh_test_connection.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_folder.hpp"

namespace talvik::testing {

namespace {

using detail::Clock;
using detail::Recorder;
using detail::TestConnection;
using detail::UniqueKey;

// Sole owner of a descriptor, with -1 standing for none. Moving leaves -1 behind, so a descriptor
// is closed by one owner only.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // The exchange empties the source before reset() closes anything, so even a move onto
        // itself keeps the descriptor open.
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// ssh_bind is itself a pointer type, so the alias below strips the pointer to let unique_ptr hold
// the handle directly.
struct BindFree {
    void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
};
using UniqueBind = std::unique_ptr<std::remove_pointer_t<ssh_bind>, BindFree>;

struct EventFree {
    void operator()(ssh_event event) const { ssh_event_free(event); }
};
using UniqueEvent = std::unique_ptr<std::remove_pointer_t<ssh_event>, EventFree>;

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A listening socket on a port of the kernel's choice, non-blocking so that the loop's accept
// never waits.
Result<UniqueFd, std::string> listen_on_loopback(std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        return fail(errno_text("socket"));
    }
    // Zero-initialised, so sin_port is 0 and bind() picks a free port. getsockname() then
    // overwrites the address with the real one, which is why the port is read only after the whole
    // chain has succeeded.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(errno_text("listen on loopback"));
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Reads the first two words of each line, the key type and the base64 body, and ignores what
// follows, such as a trailing name. One line that does not parse, a blank one included, fails the
// whole list, and the keys already imported are freed with the vector.
Result<std::vector<UniqueKey>, std::string> parse_authorized_keys(
    const std::vector<std::string>& lines) {
    std::vector<UniqueKey> keys;
    for (const auto& line : lines) {
        std::istringstream words(line);
        std::string type;
        std::string base64;
        words >> type >> base64;
        ssh_key key = nullptr;
        const ssh_keytypes_e key_type = ssh_key_type_from_name(type.c_str());
        if (key_type == SSH_KEYTYPE_UNKNOWN ||
            ssh_pki_import_pubkey_base64(base64.c_str(), key_type, &key) != SSH_OK) {
            return fail("not a public key line: " + line);
        }
        keys.emplace_back(key);
    }
    return keys;
}

// Returns the file's content without its trailing line ends: "abc\r\n" gives "abc". A file that
// cannot be opened gives an empty string, not an error.
std::string read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Owns everything the server thread touches. The thread is the only user of the libssh objects
// between its start and its join; the test talks to it through the record, the inbox and the
// wake-up pipe.
class SshTestServer::Loop {
  public:
    Loop(SshTestServerScript script, std::unique_ptr<TempFolder> folder,
         std::vector<UniqueKey> authorized_keys, UniqueBind bind, UniqueEvent event,
         UniqueFd listener, std::uint16_t port, UniqueFd wake_read, UniqueFd wake_write)
        : script_(std::move(script)),
          folder_(std::move(folder)),
          authorized_keys_(std::move(authorized_keys)),
          bind_(std::move(bind)),
          event_(std::move(event)),
          listener_(std::move(listener)),
          port_(port),
          wake_read_(std::move(wake_read)),
          wake_write_(std::move(wake_write)) {}

    // The event holds the addresses of the two ready flags, and connections hold references to the
    // script, the keys and the recorder, so a Loop has to stay at one address for its whole life.
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    ~Loop() {
        // The thread is joinable only if start() got as far as creating it. After a failed start()
        // there is nothing to join and only the descriptors are taken out of the event.
        if (thread_.joinable()) {
            stopping_ = true;
            wake();
            thread_.join();
        }
        // Comes after the join, since the thread polls this event, and before the members are
        // destroyed, so that the event never keeps a descriptor that has been closed.
        ssh_event_remove_fd(event_.get(), listener_.get());
        ssh_event_remove_fd(event_.get(), wake_read_.get());
    }

    // Registers both descriptors with the address of their own flag as user data, so that one
    // callback serves both. The thread starts last, when nothing else will touch the event from
    // outside it.
    Result<void, std::string> start() {
        if (ssh_event_add_fd(event_.get(), listener_.get(), POLLIN, &Loop::on_readable,
                             &accept_ready_) != SSH_OK ||
            ssh_event_add_fd(event_.get(), wake_read_.get(), POLLIN, &Loop::on_readable,
                             &wake_ready_) != SSH_OK) {
            return fail(std::string("ssh_event_add_fd failed"));
        }
        thread_ = std::thread([this] { run(); });
        return {};
    }

    std::uint16_t port() const { return port_; }
    // Has to build the same name as start() uses when it generates the key. It reads only const
    // members, so the test's thread needs no lock here.
    std::filesystem::path host_key_path() const {
        return *folder_ / ("ssh_host_" + script_.host_key_type + "_key");
    }
    Recorder& recorder() { return recorder_; }

    void post(std::vector<ShellStep> steps) {
        {
            std::lock_guard lock(inbox_mutex_);
            inbox_.insert(inbox_.end(), std::make_move_iterator(steps.begin()),
                          std::make_move_iterator(steps.end()));
        }
        // The steps are in the inbox before the byte is written, so a loop woken by that byte
        // finds them.
        wake();
    }

  private:
    // Readiness only sets a flag: libssh may poll these descriptors from inside any of its own
    // calls, and the work is done where the loop is in control.
    static int on_readable(socket_t, int, void* flag) {
        *static_cast<bool*>(flag) = true;
        return 0;
    }

    void wake() {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
    }

    void run() {
        if (std::getenv("TALVIK_SSH_TEST_SERVER_LOG") != nullptr) {
            // libssh's log level is per thread: only this server's messages appear.
            ssh_set_log_level(SSH_LOG_FUNCTIONS);
        }
        while (!stopping_) {
            // Draining comes before the inbox is read. The other way round, steps posted between
            // the two would have their wake-up byte swallowed and would lie in the inbox while the
            // poll sleeps.
            drain_wake_pipe();
            deliver_inbox();
            accept_all();
            const auto now = Clock::now();
            // Runs after accept_all(), so a new client is moved on in the same pass, and before
            // the poll, whose timeout depends on the pauses that advance() leaves pending.
            for (auto& connection : connections_) {
                connection->advance(now);
            }
            // Finished connections are destroyed here, outside the poll, so none disappears while
            // libssh is running one of its callbacks.
            connections_.remove_if([](const auto& connection) { return connection->finished(); });
            ssh_event_dopoll(event_.get(), poll_timeout());
        }
        // Ends the remaining sessions on the thread that used them, while the event and the bind
        // still exist.
        connections_.clear();
    }

    void drain_wake_pipe() {
        if (!wake_ready_) {
            return;
        }
        wake_ready_ = false;
        char buffer[64];
        // Ends when the pipe is empty, because its read end is non-blocking. Many wake-ups
        // collapse into one pass.
        while (::read(wake_read_.get(), buffer, sizeof buffer) > 0) {
        }
    }

    void deliver_inbox() {
        std::vector<ShellStep> steps;
        {
            std::lock_guard lock(inbox_mutex_);
            // Swapping keeps the lock short: a test can post again while the connections queue
            // these steps.
            steps.swap(inbox_);
        }
        if (steps.empty()) {
            return;
        }
        // Steps go to the connections that exist now and are not kept. A client accepted later in
        // the same pass does not get them.
        for (auto& connection : connections_) {
            connection->queue(steps);
        }
    }

    void accept_all() {
        if (!accept_ready_) {
            return;
        }
        // Cleared before accepting, and the loop below then takes every waiting client, since one
        // readiness report may stand for several.
        accept_ready_ = false;
        while (true) {
            const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;  // EAGAIN: nobody else is waiting
            }
            auto connection = TestConnection::accept(bind_.get(), fd, event_.get(), script_,
                                                     authorized_keys_, recorder_);
            if (connection) {
                connections_.push_back(std::move(*connection));
            } else {
                // A client that cannot be set up is noted for the test to see, and the server goes
                // on accepting others.
                recorder_.update([&](SshTestServerRecord& record) {
                    record.server_errors.push_back(connection.error());
                });
            }
        }
    }

    // Until the first pending pause ends, or until something arrives.
    int poll_timeout() const {
        std::optional<Clock::time_point> first;
        for (const auto& connection : connections_) {
            if (const auto deadline = connection->deadline(); deadline) {
                first = first ? std::min(*first, *deadline) : *deadline;
            }
        }
        if (!first) {
            return -1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*first - Clock::now()).count();
        // The cast drops fractions, so one millisecond is added to avoid waking early: 2.7 ms left
        // becomes 2 and the poll waits 3. A deadline already past gives 0, which polls without
        // waiting.
        return left <= 0 ? 0 : static_cast<int>(left) + 1;
    }

    const SshTestServerScript script_;
    const std::unique_ptr<TempFolder> folder_;
    const std::vector<UniqueKey> authorized_keys_;
    Recorder recorder_;
    UniqueBind bind_;
    UniqueEvent event_;
    UniqueFd listener_;
    std::uint16_t port_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;

    std::mutex inbox_mutex_;
    std::vector<ShellStep> inbox_;
    // Atomic because the destroying thread sets it while the server's thread reads it. The two
    // flags below are plain since only the server's thread uses them once it runs.
    std::atomic<bool> stopping_{false};
    bool accept_ready_ = false;
    bool wake_ready_ = false;
    // Destroyed before the event, the bind and the listener they use.
    std::list<std::unique_ptr<TestConnection>> connections_;
    std::thread thread_;
};

Result<std::unique_ptr<SshTestServer>, std::string> SshTestServer::start(
    SshTestServerScript script) {
    auto folder = std::make_unique<TempFolder>("talvik-ssh-test-server-");
    const auto key_file = *folder / ("ssh_host_" + script.host_key_type + "_key");
    if (auto made = generate_key(key_file, script.host_key_type); !made) {
        return fail(made.error());
    }
    // Checked here so that a script asking for endless rounds always has at least one to repeat.
    if (script.keyboard_interactive_endless && script.keyboard_interactive.empty()) {
        return fail(std::string("an endless keyboard-interactive script needs a round"));
    }
    auto keys = parse_authorized_keys(script.authorized_keys);
    if (!keys) {
        return fail(keys.error());
    }

    UniqueBind bind(ssh_bind_new());
    if (!bind) {
        return fail(std::string("ssh_bind_new failed"));
    }
    // libssh takes this option as a pointer to a bool, hence the named variable.
    const bool no = false;
    const std::string key_path = key_file.string();
    // Without the first, libssh would read the machine's own server configuration.
    if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_HOSTKEY, key_path.c_str()) != SSH_OK) {
        return fail("ssh_bind_options_set: " + std::string(ssh_get_error(bind.get())));
    }
    if (!script.pubkey_accepted_types.empty() &&
        ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES,
                             script.pubkey_accepted_types.c_str()) != SSH_OK) {
        return fail("PUBKEY_ACCEPTED_KEY_TYPES: " + std::string(ssh_get_error(bind.get())));
    }

    std::uint16_t port = 0;
    auto listener = listen_on_loopback(port);
    if (!listener) {
        return fail(listener.error());
    }
    int wake[2];
    // Both ends are non-blocking: the reader so that draining can stop, the writer so that a full
    // pipe never holds up a test.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return fail(errno_text("pipe2"));
    }
    UniqueFd wake_read(wake[0]);
    UniqueFd wake_write(wake[1]);
    UniqueEvent event(ssh_event_new());
    if (!event) {
        return fail(std::string("ssh_event_new failed"));
    }

    // From here the Loop owns everything, including the temporary folder, so the key files last as
    // long as the server.
    auto loop = std::make_unique<Loop>(std::move(script), std::move(folder), std::move(*keys),
                                       std::move(bind), std::move(event), std::move(*listener),
                                       port, std::move(wake_read), std::move(wake_write));
    if (auto started = loop->start(); !started) {
        return fail(started.error());
    }
    return std::unique_ptr<SshTestServer>(new SshTestServer(std::move(loop)));
}

SshTestServer::SshTestServer(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

// Defined here, where Loop is a complete type, as unique_ptr needs in order to delete it.
// Destroying the server stops and joins the thread.
SshTestServer::~SshTestServer() = default;

std::uint16_t SshTestServer::port() const {
    return loop_->port();
}

std::filesystem::path SshTestServer::host_key_path() const {
    return loop_->host_key_path();
}

std::string SshTestServer::host_public_key() const {
    return read_whole(host_key_path().string() + ".pub");
}

SshTestServerRecord SshTestServer::record() const {
    return loop_->recorder().snapshot();
}

// The condition runs with the record's lock held, so it must look only at its argument: calling
// record() inside it would deadlock. Returns false if the limit passes with the condition still
// unmet.
bool SshTestServer::wait_until(const std::function<bool(const SshTestServerRecord&)>& condition,
                               std::chrono::milliseconds limit) const {
    return loop_->recorder().wait_until(condition, limit);
}

void SshTestServer::run_on_shells(std::vector<ShellStep> steps) {
    loop_->post(std::move(steps));
}

}  // namespace talvik::testing

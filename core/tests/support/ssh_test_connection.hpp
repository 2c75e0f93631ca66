#pragma once

// One client connection of SshTestServer: its libssh session, the callbacks that answer the
// client, and the shell's queue of steps. Used only by ssh_test_server.cpp, on the server's
// thread. Callbacks only record and queue; every write to the channel happens in advance(), so
// nothing re-enters libssh from inside one of its own callbacks.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "support/ssh_test_server.hpp"

namespace talvik::testing::detail {

using Clock = std::chrono::steady_clock;

// The record shared between the server's thread, which writes it, and the test, which reads
// and waits on it.
class Recorder {
  public:
    void update(const std::function<void(SshTestServerRecord&)>& change) {
        {
            std::lock_guard lock(mutex_);
            change(record_);
        }
        changed_.notify_all();
    }
    SshTestServerRecord snapshot() const {
        std::lock_guard lock(mutex_);
        return record_;
    }
    bool wait_until(const std::function<bool(const SshTestServerRecord&)>& condition,
                    std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return condition(record_); });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    SshTestServerRecord record_;
};

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

class TestConnection {
  public:
    // Hands the accepted socket to a new libssh session (which then owns and closes it), adds
    // the session to `event` and starts the key exchange.
    static Result<std::unique_ptr<TestConnection>, std::string> accept(
        ssh_bind bind, int fd, ssh_event event, const SshTestServerScript& script,
        const std::vector<UniqueKey>& authorized_keys, Recorder& recorder);

    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;
    ~TestConnection();

    // Moves the key exchange and the shell's steps on as far as they can go now.
    void advance(Clock::time_point now);
    bool finished() const { return finished_; }
    // When advance() must run again even if nothing arrives: the end of a running pause.
    std::optional<Clock::time_point> deadline() const { return pause_until_; }
    // Appends steps to the shell's queue if the shell runs.
    void queue(const std::vector<ShellStep>& steps);

  private:
    TestConnection(ssh_session session, ssh_event event, const SshTestServerScript& script,
                   const std::vector<UniqueKey>& authorized_keys, Recorder& recorder);

    void install_callbacks();
    int offered_methods() const;
    void finish();
    // Stops handling the connection without closing it.
    void fall_silent();
    bool transport_closed() const;
    void run_steps(Clock::time_point now);
    // Writes as much of the front step as the channel's window takes; true when it is done.
    bool write_front();
    void end_channel(std::optional<int> exit_status);

    // libssh callbacks, with `this` as their user data.
    static int on_message(ssh_session session, ssh_message message, void* self);
    static void on_global_request(ssh_session session, ssh_message message, void* self);
    static ssh_channel on_channel_open(ssh_session session, void* self);
    static int on_data(ssh_session session, ssh_channel channel, void* data, uint32_t length,
                       int is_stderr, void* self);
    static void on_eof(ssh_session session, ssh_channel channel, void* self);
    static void on_close(ssh_session session, ssh_channel channel, void* self);
    static int on_pty_request(ssh_session session, ssh_channel channel, const char* term,
                              int columns, int rows, int pixel_width, int pixel_height, void* self);
    static int on_shell_request(ssh_session session, ssh_channel channel, void* self);
    static int on_exec_request(ssh_session session, ssh_channel channel, const char* command,
                               void* self);
    static int on_window_change(ssh_session session, ssh_channel channel, int columns, int rows,
                                int pixel_width, int pixel_height, void* self);

    static int on_auth_none(ssh_session session, const char* user, void* self);
    static int on_auth_password(ssh_session session, const char* user, const char* password,
                                void* self);
    static int on_auth_pubkey(ssh_session session, const char* user, ssh_key key,
                              char signature_state, void* self);
    bool user_allowed(const char* user) const;
    void record_attempt(AuthAttempt attempt);
    int on_keyboard_interactive_request(ssh_message message);
    int on_keyboard_interactive(ssh_message message);
    int send_round(ssh_message message, const KeyboardInteractiveRound& round);
    int accept_auth(ssh_message message);
    int refuse_auth(ssh_message message);
    bool is_authorized(ssh_key key) const;
    void start_shell();

    ssh_session session_;
    ssh_event event_;
    const SshTestServerScript& script_;
    const std::vector<UniqueKey>& authorized_keys_;
    Recorder& recorder_;

    ssh_callbacks_struct session_callbacks_{};
    ssh_server_callbacks_struct server_callbacks_{};
    ssh_channel_callbacks_struct channel_callbacks_{};
    ssh_channel channel_ = nullptr;

    bool in_event_ = false;
    bool key_exchange_done_ = false;
    bool authenticated_ = false;
    bool finished_ = false;
    std::size_t round_ = 0;

    bool shell_running_ = false;
    bool channel_ended_ = false;
    bool client_closed_channel_ = false;
    bool end_on_input_seen_ = false;
    std::string input_;
    std::deque<ShellStep> steps_;
    std::size_t written_ = 0;  // of the front step's bytes
    std::optional<Clock::time_point> pause_until_;
};

}  // namespace talvik::testing::detail

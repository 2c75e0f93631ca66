#pragma once

// A small SSH server of our own, on libssh's server side, for what sshd cannot be made to do:
// an exact server-sig-algs list, scripted keyboard-interactive rounds, accepting the `none`
// method, never answering keepalives, and a shell whose output (standard output and standard
// error, with pauses) follows a script. It listens on a free loopback port and serves every
// connection on one thread of its own until the object goes away.
//
// The server records what clients did (methods tried, answers, pseudo-terminal size, window
// changes, bytes received) for the test to assert on; wait_until() waits for a condition on that
// record without sleeping blindly.
//
// With TALVIK_SSH_TEST_SERVER_LOG set in the environment, libssh's own log of the server's
// thread goes to standard error (the client's log level is not touched).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace talvik::testing {

struct KeyboardInteractiveQuestion {
    std::string text;
    bool echo = false;
    // The answer that lets the round pass; any other answer fails the authentication.
    std::string expected_answer;
};

// One info request: its questions, asked together and answered in one response.
struct KeyboardInteractiveRound {
    std::string name;
    std::string instruction;
    std::vector<KeyboardInteractiveQuestion> questions;
};

// One step of what the shell does once it has started. Steps run in order; a write waits until
// the one before it has been handed to the channel in full, a pause until its time has passed.
struct ShellStep {
    enum class Kind { output, error_output, pause, end };
    Kind kind = Kind::output;
    std::string bytes;
    std::chrono::milliseconds duration{0};
    std::optional<int> exit_status;

    static ShellStep out(std::string bytes) { return {Kind::output, std::move(bytes), {}, {}}; }
    static ShellStep err(std::string bytes) {
        return {Kind::error_output, std::move(bytes), {}, {}};
    }
    static ShellStep pause(std::chrono::milliseconds duration) {
        return {Kind::pause, {}, duration, {}};
    }
    // Sends the exit status (when given), end of file and close: the server ends the channel.
    static ShellStep end(std::optional<int> exit_status = 0) {
        return {Kind::end, {}, {}, exit_status};
    }
};

struct SshTestServerScript {
    // "ed25519", "ecdsa" or "rsa", made fresh by ssh-keygen for every server.
    std::string host_key_type = "ed25519";
    // The server-sig-algs list exactly as sent ("rsa-sha2-256,ssh-rsa"), which also bounds the
    // signature algorithms the server accepts; empty for libssh's default.
    std::string pubkey_accepted_types;

    // The user name a login must use; empty for any.
    std::string user;
    // `none` succeeds.
    bool accept_none = false;
    // Offers `password` and accepts this one.
    std::optional<std::string> password;
    // Offers `publickey` and accepts these keys: public lines "<algorithm> <base64> [comment]".
    std::vector<std::string> authorized_keys;
    // Offers `keyboard-interactive`: the rounds in order, success after the last one. A round
    // without questions is sent as an empty info request.
    std::vector<KeyboardInteractiveRound> keyboard_interactive;
    // The last round is asked again after every response, forever (answers are not checked).
    bool keyboard_interactive_endless = false;

    // false: keepalive requests (and every other global request) are never answered.
    bool answer_keepalives = true;
    // Once a client has logged in, nothing more is read or answered on its connection, which
    // stays open: a server that hangs before the shell starts.
    bool silent_after_authentication = false;

    // What the shell (or an exec request) does once started.
    std::vector<ShellStep> shell;
    // Received session data is written back as standard output.
    bool echo_input = false;
    // Every window change is also written to standard output as "[window <columns>x<rows>]\r\n".
    bool announce_window_changes = false;
    // When the session data received so far contains this text, the shell ends with exit status
    // 0 (after what is queued before it has been written). Empty: never.
    std::string end_on_input;
};

struct AuthAttempt {
    std::string method;  // "none", "password", "publickey", "keyboard-interactive"
    std::string user;
    // publickey: the key's type name ("ssh-ed25519", "ssh-rsa", ...), and whether the request
    // carried a signature (false for the query that asks whether a key would do).
    std::string key_type;
    bool signed_request = false;
    // password: the password sent.
    std::string password;
    bool accepted = false;
};

struct SshTestServerRecord {
    int connections = 0;
    // Connections whose transport ended (client gone, or error).
    int connections_closed = 0;
    std::vector<AuthAttempt> auth_attempts;
    // Every keyboard-interactive response, in order: the answers it carried.
    std::vector<std::vector<std::string>> keyboard_interactive_responses;
    // Info requests sent, over all connections.
    int keyboard_interactive_rounds_sent = 0;
    int authenticated = 0;
    int keepalives = 0;

    bool pty_requested = false;
    std::string terminal_type;
    int pty_columns = 0;
    int pty_rows = 0;
    int pty_pixel_width = 0;
    int pty_pixel_height = 0;
    bool shell_started = false;
    std::string exec_command;
    int window_changes = 0;
    int last_window_columns = 0;
    int last_window_rows = 0;
    // Session data received (standard input), all channels together.
    std::string received;
    bool client_sent_eof = false;
    int channels_ended_by_server = 0;
    int channels_closed_by_client = 0;
    // What went wrong on the server's side (a connection it could not take on), for messages.
    std::vector<std::string> server_errors;
};

class SshTestServer {
  public:
    // Generates the host key, opens the listening socket and starts the thread.
    static Result<std::unique_ptr<SshTestServer>, std::string> start(SshTestServerScript script);

    SshTestServer(const SshTestServer&) = delete;
    SshTestServer& operator=(const SshTestServer&) = delete;
    // Ends every connection, stops the thread and closes every descriptor it opened.
    ~SshTestServer();

    std::string host() const { return "127.0.0.1"; }
    std::uint16_t port() const;
    // The host key's public line: "<algorithm> <base64> <comment>".
    std::string host_public_key() const;
    std::filesystem::path host_key_path() const;

    SshTestServerRecord record() const;
    // Waits until the record satisfies `condition` or `limit` passes; true when it did. The
    // limit is a safety net against a hang, not a measurement.
    bool wait_until(const std::function<bool(const SshTestServerRecord&)>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Queues steps on every running shell, after what is already queued.
    void run_on_shells(std::vector<ShellStep> steps);

    class Loop;

  private:
    explicit SshTestServer(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace talvik::testing

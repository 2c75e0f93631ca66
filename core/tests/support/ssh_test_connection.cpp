/*
 * Plays the server side of one SSH connection from a script and records what the client does.
 * accept() turns a socket into a session attached to a shared event loop, whose libssh callbacks
 * record requests, answer logins and queue shell steps. advance(), called repeatedly with the
 * current time, completes the key exchange, writes the queued steps and notices the end. Callbacks
 * and advance() share the flags for authentication, channel and shell, so a step queued by a
 * callback is written by a later advance().
 */
#include "support/ssh_test_connection.hpp"

#include <unistd.h>

#include <algorithm>

namespace talvik::testing::detail {

namespace {

// libssh may hand over null for a missing name or message, and std::string cannot be built from
// null.
std::string text_or_empty(const char* text) {
    return text ? text : "";
}

// Leaves the verdict to the caller, which sets `accepted` once it has compared the credentials.
AuthAttempt attempt_by(std::string method, const char* user) {
    AuthAttempt attempt;
    attempt.method = std::move(method);
    attempt.user = text_or_empty(user);
    return attempt;
}

TestConnection& connection(void* self) {
    return *static_cast<TestConnection*>(self);
}

}  // namespace

// Takes over `fd`: each failing path closes it, either directly or by freeing the session that
// holds it. On success the returned object owns the session and with it the socket.
Result<std::unique_ptr<TestConnection>, std::string> TestConnection::accept(
    ssh_bind bind, int fd, ssh_event event, const SshTestServerScript& script,
    const std::vector<UniqueKey>& authorized_keys, Recorder& recorder) {
    ssh_session session = ssh_new();
    if (session == nullptr) {
        ::close(fd);
        return fail(std::string("ssh_new failed"));
    }
    if (ssh_bind_accept_fd(bind, session, fd) != SSH_OK) {
        std::string error = "ssh_bind_accept_fd: " + text_or_empty(ssh_get_error(bind));
        // Whether the session took the socket depends on how far it got.
        const bool taken = ssh_get_fd(session) == fd;
        ssh_free(session);
        if (!taken) {
            ::close(fd);
        }
        return fail(std::move(error));
    }
    // From here on the destructor frees the session, so the failing returns below need no cleanup
    // of their own.
    std::unique_ptr<TestConnection> made(
        new TestConnection(session, event, script, authorized_keys, recorder));
    // Counted before the key exchange, so a connection that fails during it is in the number too.
    recorder.update([](SshTestServerRecord& record) { ++record.connections; });
    // The sessions run from an event loop, and a blocking call on one of them would hold up the
    // loop.
    ssh_set_blocking(session, 0);
    made->install_callbacks();
    // Sends the identification and the key exchange offer; the exchange itself then runs in
    // the event loop's callbacks. It must come first: a session has its own poll context,
    // which the event takes over, only once libssh has polled it.
    if (ssh_handle_key_exchange(session) == SSH_ERROR) {
        return fail("key exchange: " + text_or_empty(ssh_get_error(session)));
    }
    if (ssh_event_add_session(event, session) != SSH_OK) {
        return fail(std::string("ssh_event_add_session failed"));
    }
    // Set after the session has really been added, because the destructor and finish() remove it
    // from the event when this is true.
    made->in_event_ = true;
    return made;
}

TestConnection::TestConnection(ssh_session session, ssh_event event,
                               const SshTestServerScript& script,
                               const std::vector<UniqueKey>& authorized_keys, Recorder& recorder)
    : session_(session),
      event_(event),
      script_(script),
      authorized_keys_(authorized_keys),
      recorder_(recorder) {}

// The session leaves the event before it is freed, or the event would go on polling freed memory.
// The closing is not recorded here; finish() does that.
TestConnection::~TestConnection() {
    if (in_event_) {
        ssh_event_remove_session(event_, session_);
    }
    ssh_disconnect(session_);
    // Frees the channel too.
    ssh_free(session_);
}

// libssh keeps the addresses of these structures and not copies, which is why they are members and
// have to live as long as the session. ssh_callbacks_init() fills in the size by which libssh
// tells which entries exist, so it must run on each structure before it is handed over. The
// channel structure is only prepared here; on_channel_open() attaches it when there is a channel.
void TestConnection::install_callbacks() {
    ssh_set_auth_methods(session_, offered_methods());
    ssh_set_message_callback(session_, &TestConnection::on_message, this);

    session_callbacks_.userdata = this;
    session_callbacks_.global_request_function = &TestConnection::on_global_request;
    ssh_callbacks_init(&session_callbacks_);
    ssh_set_callbacks(session_, &session_callbacks_);

    server_callbacks_.userdata = this;
    server_callbacks_.auth_none_function = &TestConnection::on_auth_none;
    server_callbacks_.auth_password_function = &TestConnection::on_auth_password;
    server_callbacks_.auth_pubkey_function = &TestConnection::on_auth_pubkey;
    server_callbacks_.channel_open_request_session_function = &TestConnection::on_channel_open;
    ssh_callbacks_init(&server_callbacks_);
    ssh_set_server_callbacks(session_, &server_callbacks_);

    channel_callbacks_.userdata = this;
    channel_callbacks_.channel_data_function = &TestConnection::on_data;
    channel_callbacks_.channel_eof_function = &TestConnection::on_eof;
    channel_callbacks_.channel_close_function = &TestConnection::on_close;
    channel_callbacks_.channel_pty_request_function = &TestConnection::on_pty_request;
    channel_callbacks_.channel_shell_request_function = &TestConnection::on_shell_request;
    channel_callbacks_.channel_exec_request_function = &TestConnection::on_exec_request;
    channel_callbacks_.channel_pty_window_change_function = &TestConnection::on_window_change;
    ssh_callbacks_init(&channel_callbacks_);
}

// Builds the bit mask from what the script contains. A script with a password and one authorized
// key offers PASSWORD | PUBLICKEY; with nothing set the mask is 0, and a login can then succeed
// through "none" alone.
int TestConnection::offered_methods() const {
    int methods = 0;
    if (script_.password) {
        methods |= SSH_AUTH_METHOD_PASSWORD;
    }
    if (!script_.authorized_keys.empty()) {
        methods |= SSH_AUTH_METHOD_PUBLICKEY;
    }
    if (!script_.keyboard_interactive.empty()) {
        methods |= SSH_AUTH_METHOD_INTERACTIVE;
    }
    return methods;
}

// May be reached more than once, but counts the closed connection once. The session itself stays
// allocated until the destructor runs, so pointers held by callbacks remain valid.
void TestConnection::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    pause_until_.reset();
    if (in_event_) {
        ssh_event_remove_session(event_, session_);
        in_event_ = false;
    }
    recorder_.update([](SshTestServerRecord& record) { ++record.connections_closed; });
}

// Takes the session out of the event without closing it: the socket stays open, but nothing is
// read or answered any more. `finished_` stays false, so the connection does not count as closed.
void TestConnection::fall_silent() {
    if (in_event_) {
        ssh_event_remove_session(event_, session_);
        in_event_ = false;
    }
}

bool TestConnection::transport_closed() const {
    return (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

// The order matters. A dead transport is handled first, then the key exchange has to be over, then
// silence takes precedence over the client's close and over queued steps. Each call does what is
// possible at `now` and returns without waiting.
void TestConnection::advance(Clock::time_point now) {
    if (finished_) {
        return;
    }
    if (transport_closed()) {
        finish();
        return;
    }
    if (!key_exchange_done_) {
        // Called again on each turn until it gives SSH_OK. A result that is neither OK nor an
        // error means that more packets are needed.
        const int result = ssh_handle_key_exchange(session_);
        if (result == SSH_ERROR) {
            finish();
            return;
        }
        if (result != SSH_OK) {
            return;
        }
        key_exchange_done_ = true;
    }
    // Stays true on later turns as well, so no step is ever written; fall_silent() does nothing
    // the second time.
    if (authenticated_ && script_.silent_after_authentication) {
        fall_silent();
        return;
    }
    // on_close() merely sets the flag, and the answer is sent from here, outside the libssh
    // callback. Setting `channel_ended_` keeps this from happening twice and makes queue() refuse
    // further steps.
    if (channel_ != nullptr && client_closed_channel_ && !channel_ended_) {
        // The client closed first: answer with our close.
        channel_ended_ = true;
        steps_.clear();
        ssh_channel_close(channel_);
    }
    run_steps(now);
    // The writes above may be what reveals a lost connection, so it is checked again instead of
    // waiting for the next turn.
    if (transport_closed()) {
        finish();
    }
}

// Steps that arrive before the shell has started or after the channel has ended are dropped, so
// input sent too early gets no echo.
void TestConnection::queue(const std::vector<ShellStep>& steps) {
    if (shell_running_ && !channel_ended_) {
        steps_.insert(steps_.end(), steps.begin(), steps.end());
    }
}

// Works through the queue from the front and leaves a step there until it is complete. `written_`
// and `pause_until_` hold the progress within the front step, which is why both start afresh for
// the next one.
void TestConnection::run_steps(Clock::time_point now) {
    while (!steps_.empty() && !channel_ended_) {
        ShellStep& step = steps_.front();
        switch (step.kind) {
            case ShellStep::Kind::output:
            case ShellStep::Kind::error_output:
                if (!write_front()) {
                    return;  // the window is full; its adjustment wakes the loop
                }
                break;
            case ShellStep::Kind::pause:
                // The time starts when the pause reaches the front, not when it was queued. A
                // pause of 200 ms first seen at 1000 ms ends at 1200: a turn at 1100 returns, and
                // one at 1200 goes on to the next step.
                if (!pause_until_) {
                    pause_until_ = now + step.duration;
                }
                if (now < *pause_until_) {
                    return;
                }
                pause_until_.reset();
                break;
            case ShellStep::Kind::end:
                // Clears the queue, so `step` is gone afterwards; returning at once avoids the
                // pop_front() below on an empty queue.
                end_channel(step.exit_status);
                return;
        }
        steps_.pop_front();
        written_ = 0;
    }
}

// Returns true when the whole step has been written and false when it must be continued later.
// With 10 bytes and a window of 6, the first call sends 6 and stops at room 0; after the client
// has widened the window, the next call sends the other 4 from offset 6. A step without bytes is
// complete at once.
bool TestConnection::write_front() {
    const ShellStep& step = steps_.front();
    while (written_ < step.bytes.size()) {
        const std::size_t room = ssh_channel_window_size(channel_);
        if (room == 0) {
            return false;
        }
        const auto length =
            static_cast<uint32_t>(std::min<std::size_t>(room, step.bytes.size() - written_));
        const char* data = step.bytes.data() + written_;
        const int sent = step.kind == ShellStep::Kind::output
                             ? ssh_channel_write(channel_, data, length)
                             : ssh_channel_write_stderr(channel_, data, length);
        if (sent < 0) {
            // The channel or the connection is gone; nothing more will be written.
            steps_.clear();
            channel_ended_ = true;
            // Clearing the queue has destroyed the step that `step` refers to. False makes
            // run_steps() return without touching the front.
            return false;
        }
        // Nothing was taken although there was room; trying again at once could spin, so the rest
        // waits for the next turn.
        if (sent == 0) {
            return false;
        }
        written_ += static_cast<std::size_t>(sent);
    }
    return true;
}

// The status is taken by value, because the caller passes a member of a step that the clear()
// below destroys. It has to be sent before the end of file and the close, after which the channel
// carries no more requests. Without a status the channel closes with none, as when a connection's
// command vanishes.
void TestConnection::end_channel(std::optional<int> exit_status) {
    // Set before the close goes out, so the client's answering close is not recorded by on_close()
    // as one the client began.
    channel_ended_ = true;
    steps_.clear();
    pause_until_.reset();
    if (exit_status) {
        ssh_channel_request_send_exit_status(channel_, *exit_status);
    }
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    recorder_.update([](SshTestServerRecord& record) { ++record.channels_ended_by_server; });
}

// Serves shell and exec requests alike: the script's steps are queued, and from now on queue()
// accepts more, such as echoed input.
void TestConnection::start_shell() {
    shell_running_ = true;
    steps_.insert(steps_.end(), script_.shell.begin(), script_.shell.end());
}

// Returning 0 tells libssh that the message has been dealt with. Keyboard-interactive is handled
// here because the server callbacks installed above have no entry for it.
int TestConnection::on_message(ssh_session, ssh_message message, void* self) {
    TestConnection& self_ = connection(self);
    // Any request after the key exchange means it is over, even if advance() has not seen it.
    self_.key_exchange_done_ = true;
    if (ssh_message_type(message) == SSH_REQUEST_AUTH &&
        ssh_message_subtype(message) == SSH_AUTH_METHOD_INTERACTIVE) {
        // The opening request and the answers to a round arrive with the same type and subtype, so
        // libssh has to be asked which of the two this is.
        return ssh_message_auth_kbdint_is_response(message)
                   ? self_.on_keyboard_interactive(message)
                   : self_.on_keyboard_interactive_request(message);
    }
    return 1;  // libssh's default answer: a failure listing the offered methods
}

// A script without a user name lets every name in.
bool TestConnection::user_allowed(const char* user) const {
    return script_.user.empty() || text_or_empty(user) == script_.user;
}

// Logs each attempt, refused ones included, in the order of arrival. A client that first asks
// about a key and then signs with it leaves two accepted attempts, but `authenticated` rises by 1.
void TestConnection::record_attempt(AuthAttempt attempt) {
    recorder_.update([&](SshTestServerRecord& record) {
        // An accepted publickey query only says that the key would do.
        if (attempt.accepted && (attempt.method != "publickey" || attempt.signed_request)) {
            ++record.authenticated;
            authenticated_ = true;
        }
        record.auth_attempts.push_back(std::move(attempt));
    });
}

int TestConnection::on_auth_none(ssh_session, const char* user, void* self) {
    TestConnection& self_ = connection(self);
    self_.key_exchange_done_ = true;
    AuthAttempt attempt = attempt_by("none", user);
    attempt.accepted = self_.user_allowed(user) && self_.script_.accept_none;
    // Passes a copy, so `attempt` can still be read for the return value.
    self_.record_attempt(attempt);
    return attempt.accepted ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

int TestConnection::on_auth_password(ssh_session, const char* user, const char* password,
                                     void* self) {
    TestConnection& self_ = connection(self);
    self_.key_exchange_done_ = true;
    AuthAttempt attempt = attempt_by("password", user);
    attempt.password = text_or_empty(password);
    // The user is checked along with the password, and a script without a password refuses even an
    // empty one.
    attempt.accepted = self_.user_allowed(user) && self_.script_.password &&
                       attempt.password == *self_.script_.password;
    self_.record_attempt(attempt);
    return attempt.accepted ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

int TestConnection::on_auth_pubkey(ssh_session, const char* user, ssh_key key, char signature_state,
                                   void* self) {
    TestConnection& self_ = connection(self);
    self_.key_exchange_done_ = true;
    AuthAttempt attempt = attempt_by("publickey", user);
    attempt.key_type = text_or_empty(ssh_key_type_to_char(ssh_key_type(key)));
    // Clients may first ask whether a key would be accepted, without signing anything. libssh
    // calls this function for both the query and the signed request, and the state tells them
    // apart.
    attempt.signed_request = signature_state != SSH_PUBLICKEY_STATE_NONE;
    const bool known = self_.user_allowed(user) && self_.is_authorized(key);
    // Without a signature, success means only "this key would do".
    attempt.accepted = known && (signature_state == SSH_PUBLICKEY_STATE_NONE ||
                                 signature_state == SSH_PUBLICKEY_STATE_VALID);
    self_.record_attempt(attempt);
    // For a query, success makes libssh tell the client that the key will do; the client then
    // comes back with a signature.
    return attempt.accepted ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

// Logs the attempt as not accepted, because the answers are still to come.
// on_keyboard_interactive() marks it as accepted after the last round.
int TestConnection::on_keyboard_interactive_request(ssh_message message) {
    const char* user = ssh_message_auth_user(message);
    AuthAttempt attempt = attempt_by("keyboard-interactive", user);
    record_attempt(attempt);
    if (!user_allowed(user) || script_.keyboard_interactive.empty()) {
        return refuse_auth(message);
    }
    // A client that asks again after a refusal starts at the first round.
    round_ = 0;
    return send_round(message, script_.keyboard_interactive.front());
}

// Records the answers before judging them, so wrong ones can be seen in the record too. Then it
// refuses, sends the next round or accepts.
int TestConnection::on_keyboard_interactive(ssh_message message) {
    std::vector<std::string> answers;
    const int count = ssh_userauth_kbdint_getnanswers(session_);
    for (int i = 0; i < count; ++i) {
        answers.push_back(text_or_empty(ssh_userauth_kbdint_getanswer(session_, i)));
    }
    recorder_.update([&](SshTestServerRecord& record) {
        record.keyboard_interactive_responses.push_back(answers);
    });
    const auto& rounds = script_.keyboard_interactive;
    // Whatever was answered, the last round is asked again, so this mode never authenticates and
    // never refuses.
    if (script_.keyboard_interactive_endless) {
        return send_round(message, rounds.back());
    }
    // True for an answer that arrives after all rounds were passed, where there is nothing left to
    // compare with.
    if (round_ >= rounds.size()) {
        return refuse_auth(message);
    }
    const auto& questions = rounds[round_].questions;
    // The counts must agree first, which also keeps answers[i] in range below. A round without
    // questions is passed by an empty list of answers.
    bool right = answers.size() == questions.size();
    for (std::size_t i = 0; right && i < questions.size(); ++i) {
        right = answers[i] == questions[i].expected_answer;
    }
    if (!right) {
        return refuse_auth(message);
    }
    // With two rounds, the first right answer moves this to 1 and sends rounds[1]; the second
    // moves it to 2, the size of the list, and the login is accepted.
    ++round_;
    if (round_ < rounds.size()) {
        return send_round(message, rounds[round_]);
    }
    authenticated_ = true;
    // record_attempt() is not used, as it would log the login a second time. The entry made by the
    // request is looked up from the back, so earlier refused attempts keep their verdict.
    recorder_.update([](SshTestServerRecord& record) {
        ++record.authenticated;
        for (auto it = record.auth_attempts.rbegin(); it != record.auth_attempts.rend(); ++it) {
            if (it->method == "keyboard-interactive") {
                it->accepted = true;
                break;
            }
        }
    });
    return accept_auth(message);
}

// The prompts point into the strings of `round`, which belongs to the script and outlives the
// call. A round without questions is sent with null arrays and a count of 0.
int TestConnection::send_round(ssh_message message, const KeyboardInteractiveRound& round) {
    std::vector<const char*> prompts;
    std::vector<char> echo;
    for (const auto& question : round.questions) {
        prompts.push_back(question.text.c_str());
        echo.push_back(question.echo ? 1 : 0);
    }
    recorder_.update(
        [](SshTestServerRecord& record) { ++record.keyboard_interactive_rounds_sent; });
    const int sent = ssh_message_auth_interactive_request(
        message, round.name.c_str(), round.instruction.c_str(),
        static_cast<unsigned int>(prompts.size()), prompts.empty() ? nullptr : prompts.data(),
        echo.empty() ? nullptr : echo.data());
    // With 1, libssh falls back to its default reply, so the client gets a refusal instead of no
    // answer at all.
    return sent == SSH_OK ? 0 : 1;
}

int TestConnection::accept_auth(ssh_message message) {
    // The 0 says that this is not a partial success: no further method is demanded.
    return ssh_message_auth_reply_success(message, 0) == SSH_OK ? 0 : 1;
}

// Returns 0 because the reply has already gone out; a 1 would have libssh answer the same message
// again.
int TestConnection::refuse_auth(ssh_message message) {
    // The failure reply lists the methods offered by the script.
    ssh_message_reply_default(message);
    return 0;
}

// Compares the public parts, since that is all a client ever sends of its key. With no authorized
// keys the answer is false.
bool TestConnection::is_authorized(ssh_key key) const {
    return std::any_of(authorized_keys_.begin(), authorized_keys_.end(),
                       [&](const UniqueKey& known) {
                           return ssh_key_cmp(known.get(), key, SSH_KEY_CMP_PUBLIC) == 0;
                       });
}

void TestConnection::on_global_request(ssh_session, ssh_message message, void* self) {
    TestConnection& self_ = connection(self);
    // Counted before the decision whether to answer, so the record shows keepalives even when the
    // script leaves them without a reply.
    const bool keepalive = ssh_message_subtype(message) == SSH_GLOBAL_REQUEST_KEEPALIVE;
    if (keepalive) {
        self_.recorder_.update([](SshTestServerRecord& record) { ++record.keepalives; });
    }
    if (!self_.script_.answer_keepalives) {
        return;  // libssh frees the message; no reply ever goes out
    }
    if (keepalive) {
        ssh_message_global_request_reply_success(message, 0);
    } else {
        ssh_message_reply_default(message);
    }
}

// Returning null makes libssh refuse the channel. `channel_` is never set back to null here, so a
// second channel is refused even after the first has ended.
ssh_channel TestConnection::on_channel_open(ssh_session session, void* self) {
    TestConnection& self_ = connection(self);
    self_.key_exchange_done_ = true;
    if (self_.channel_ != nullptr) {
        return nullptr;  // one session channel per connection
    }
    ssh_channel channel = ssh_channel_new(session);
    if (channel == nullptr) {
        return nullptr;
    }
    // Attached before the channel is returned, so the terminal, shell and exec requests that
    // follow already find their functions.
    ssh_set_channel_callbacks(channel, &self_.channel_callbacks_);
    self_.channel_ = channel;
    return channel;
}

// Normal and error data are recorded in the same string; the unnamed int that tells them apart is
// ignored.
int TestConnection::on_data(ssh_session, ssh_channel, void* data, uint32_t length, int,
                            void* self) {
    TestConnection& self_ = connection(self);
    // Copied, because the buffer belongs to libssh and the queued echo is written after this call
    // has returned.
    const std::string bytes(static_cast<const char*>(data), length);
    self_.recorder_.update([&](SshTestServerRecord& record) { record.received += bytes; });
    // Comes before the check for the end, so the input that ends the shell is still echoed.
    if (self_.script_.echo_input) {
        self_.queue({ShellStep::out(bytes)});
    }
    if (!self_.script_.end_on_input.empty() && !self_.end_on_input_seen_) {
        // Collected across calls, because the text may arrive in pieces: "ex" and then "it" must
        // match "exit" just as one packet would.
        self_.input_ += bytes;
        if (self_.input_.find(self_.script_.end_on_input) != std::string::npos) {
            self_.end_on_input_seen_ = true;
            // Goes behind whatever is already queued, so pending output is written before the
            // channel ends with status 0.
            self_.queue({ShellStep::end(0)});
        }
    }
    // The number of bytes consumed. A smaller value would make libssh keep the rest and deliver it
    // again.
    return static_cast<int>(length);
}

void TestConnection::on_eof(ssh_session, ssh_channel, void* self) {
    connection(self).recorder_.update(
        [](SshTestServerRecord& record) { record.client_sent_eof = true; });
}

void TestConnection::on_close(ssh_session, ssh_channel, void* self) {
    TestConnection& self_ = connection(self);
    // A close that follows our own is just the client's answer to it, and is neither counted nor
    // answered.
    if (!self_.channel_ended_) {
        self_.client_closed_channel_ = true;
        self_.recorder_.update(
            [](SshTestServerRecord& record) { ++record.channels_closed_by_client; });
    }
}

int TestConnection::on_pty_request(ssh_session, ssh_channel, const char* term, int columns,
                                   int rows, int pixel_width, int pixel_height, void* self) {
    connection(self).recorder_.update([&](SshTestServerRecord& record) {
        record.pty_requested = true;
        record.terminal_type = text_or_empty(term);
        record.pty_columns = columns;
        record.pty_rows = rows;
        record.pty_pixel_width = pixel_width;
        record.pty_pixel_height = pixel_height;
    });
    // Grants the terminal; 0 means accepted for the shell, exec and window requests below as well.
    return 0;
}

int TestConnection::on_shell_request(ssh_session, ssh_channel, void* self) {
    TestConnection& self_ = connection(self);
    self_.recorder_.update([](SshTestServerRecord& record) { record.shell_started = true; });
    self_.start_shell();
    return 0;
}

// The command is recorded but not run: the client gets the same scripted steps as for a shell.
int TestConnection::on_exec_request(ssh_session, ssh_channel, const char* command, void* self) {
    TestConnection& self_ = connection(self);
    self_.recorder_.update(
        [&](SshTestServerRecord& record) { record.exec_command = text_or_empty(command); });
    self_.start_shell();
    return 0;
}

int TestConnection::on_window_change(ssh_session, ssh_channel, int columns, int rows, int, int,
                                     void* self) {
    TestConnection& self_ = connection(self);
    self_.recorder_.update([&](SshTestServerRecord& record) {
        ++record.window_changes;
        record.last_window_columns = columns;
        record.last_window_rows = rows;
    });
    // Lets a test see in the output that the new size has arrived: 120 columns and 40 rows give
    // "[window 120x40]" and a line end. Before the shell has started, queue() drops it.
    if (self_.script_.announce_window_changes) {
        self_.queue({ShellStep::out("[window " + std::to_string(columns) + "x" +
                                    std::to_string(rows) + "]\r\n")});
    }
    return 0;
}

}  // namespace talvik::testing::detail

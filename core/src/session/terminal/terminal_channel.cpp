/*
 * Carries a shell's bytes between libssh and the session's pump. Opening creates the channel with
 * its callbacks already registered, and the shell is started on it afterwards. From then on each
 * pump turn lets libssh process packets, which runs the callbacks: they append to one output
 * buffer or set an end flag. The pump loop takes that buffer away whole and sends input through
 * window-limited writes.
 */
#include "session/terminal/terminal_channel.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

namespace talvik::session {
namespace {

using OpenOutcome = Result<std::unique_ptr<TerminalChannel>, SessionError>;

// Keeps a size from turning negative in libssh's int parameters: 4294967295 becomes 2147483647.
int clamp_size(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, INT_MAX));
}

}  // namespace

TerminalChannel::TerminalChannel(SshChannelPtr channel) : channel_(std::move(channel)) {
    output_.reserve(output_buffer_room);
    // Records the structure's size, by which libssh tells which callback fields exist, so it has
    // to come before registration.
    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &TerminalChannel::on_data;
    callbacks_.channel_eof_function = &TerminalChannel::on_eof;
    callbacks_.channel_close_function = &TerminalChannel::on_close;
    ssh_set_channel_callbacks(channel_.get(), &callbacks_);
}

TerminalChannel::~TerminalChannel() {
    if (channel_) {
        // Members are destroyed in reverse order, so callbacks_ and output_ are gone before
        // channel_ frees the handle; libssh must have dropped its pointer to them by then.
        ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
        if (ssh_channel_is_open(channel_.get()) != 0) {
            ssh_channel_close(channel_.get());
        }
    }
}

asio::awaitable<OpenOutcome> TerminalChannel::open(SshConnection& connection) {
    SshChannelPtr raw(ssh_channel_new(connection.raw()));
    if (!raw) {
        co_return fail(SessionError::ssh("channel: " + ssh_error_text(connection.raw())));
    }
    std::unique_ptr<TerminalChannel> channel(new TerminalChannel(std::move(raw)));
    ssh_channel handle = channel->channel_.get();
    const int opened =
        co_await connection.drive([handle] { return ssh_channel_open_session(handle); });
    if (opened != SSH_OK) {
        co_return fail(SessionError::ssh("channel open: " + ssh_error_text(connection.raw())));
    }
    co_return channel;
}

asio::awaitable<Result<void, SessionError>> TerminalChannel::start_shell(
    SshConnection& connection) {
    ssh_channel handle = channel_.get();
    // libssh runs one channel request at a time, so each reply is taken before the next request.
    const std::string type(terminal_type);
    const int pty = co_await connection.drive([handle, &type] {
        return ssh_channel_request_pty_size(handle, type.c_str(), initial_columns, initial_rows);
    });
    // An error result covers both a refusal and a lost connection; only the connection check tells
    // them apart, and a refusal carries on to the shell request.
    if (pty == drive_cancelled || (pty != SSH_OK && !connection.is_connected())) {
        co_return fail(SessionError::ssh("pty request: " + ssh_error_text(connection.raw())));
    }
    const int shell =
        co_await connection.drive([handle] { return ssh_channel_request_shell(handle); });
    if (shell == drive_cancelled || (shell != SSH_OK && !connection.is_connected())) {
        co_return fail(SessionError::ssh("shell request: " + ssh_error_text(connection.raw())));
    }
    co_return Result<void, SessionError>{};
}

bool TerminalChannel::pump() {
    ssh_channel handle = channel_.get();
    // An ended channel still counts as success here; the caller learns of the end from
    // remote_ended().
    if (remote_ended()) {
        return true;
    }
    // With the callbacks in place libssh's own buffers stay empty; anything that still landed
    // there is read out, so nothing waits behind a parked socket.
    for (int stream : {0, 1}) {
        // Polling makes libssh process incoming packets, so the callbacks can run inside this
        // call. SSH_EOF is negative too but is no failure, hence the exact comparison.
        const int available = ssh_channel_poll(handle, stream);
        if (available == SSH_ERROR) {
            return false;
        }
        if (available > 0 && !read_leftovers(stream)) {
            return false;
        }
        if (remote_ended()) {
            break;
        }
    }
    return true;
}

bool TerminalChannel::read_leftovers(int stream) {
    std::uint8_t chunk[4096];
    for (;;) {
        const int got = ssh_channel_read_nonblocking(channel_.get(), chunk, sizeof chunk, stream);
        if (got == SSH_ERROR) {
            return false;
        }
        if (got <= 0) {
            return true;
        }
        output_.insert(output_.end(), chunk, chunk + got);
    }
}

long TerminalChannel::write_some(const std::uint8_t* data, std::size_t size) {
    // Never more than the window: libssh cannot report a partial write that ran into a closed
    // window without blocking.
    const std::uint32_t window = ssh_channel_window_size(channel_.get());
    // With 3 MiB to send and a 2 MiB window, one call offers 1 MiB; the caller loops for the rest.
    const std::size_t now = std::min<std::size_t>({size, window, 1u << 20});
    if (now == 0) {
        // Zero tells the caller to try again later, which makes sense only while the channel is
        // open.
        return ssh_channel_is_open(channel_.get()) != 0 ? 0 : -1;
    }
    const int written = ssh_channel_write(channel_.get(), data, static_cast<std::uint32_t>(now));
    return written < 0 ? -1 : written;
}

bool TerminalChannel::change_size(std::uint32_t columns, std::uint32_t rows) {
    return ssh_channel_change_pty_size(channel_.get(), clamp_size(columns), clamp_size(rows)) ==
           SSH_OK;
}

std::vector<std::uint8_t> TerminalChannel::take_output() {
    std::vector<std::uint8_t> taken;
    // Reserved before the swap, so output_ receives the empty buffer with its room and the
    // collected bytes leave without being copied.
    taken.reserve(output_buffer_room);
    taken.swap(output_);
    return taken;
}

int TerminalChannel::on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int,
                             void* userdata) {
    auto* self = static_cast<TerminalChannel*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    self->output_.insert(self->output_.end(), bytes, bytes + len);
    // Reporting all bytes as consumed keeps libssh from holding them in its own buffer as well.
    return static_cast<int>(len);
}

void TerminalChannel::on_eof(ssh_session, ssh_channel, void* userdata) {
    static_cast<TerminalChannel*>(userdata)->eof_ = true;
}

void TerminalChannel::on_close(ssh_session, ssh_channel, void* userdata) {
    static_cast<TerminalChannel*>(userdata)->closed_ = true;
}

}  // namespace talvik::session

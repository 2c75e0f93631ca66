#pragma once

// The session channel with its pseudo-terminal and shell. libssh hands us the server's data
// through channel callbacks, standard output and standard error alike, in the order the
// packets arrived; the bytes collect in the channel's output buffer until the pump flushes it.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "session/connection/libssh_handles.hpp"
#include "session/connection/ssh_connection.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

inline constexpr std::string_view terminal_type = "xterm-256color";
inline constexpr int initial_columns = 120;
inline constexpr int initial_rows = 40;
inline constexpr std::size_t output_buffer_room = 16384;

class TerminalChannel {
  public:
    // Opens a session channel and waits for the server's confirmation. Ssh on failure.
    static asio::awaitable<Result<std::unique_ptr<TerminalChannel>, SessionError>> open(
        SshConnection& connection);

    TerminalChannel(const TerminalChannel&) = delete;
    TerminalChannel& operator=(const TerminalChannel&) = delete;
    ~TerminalChannel();

    // Asks for the pseudo-terminal (xterm-256color, 120 by 40, no modes), then for the shell.
    // A request the server declines is no error: the shell's own end shows in the pump.
    asio::awaitable<Result<void, SessionError>> start_shell(SshConnection& connection);

    // One turn of libssh: reads what the socket has and handles every complete packet, which
    // appends data to the output buffer and notes an end of file or close. False when the
    // connection can carry nothing more.
    bool pump();

    // True once the server sent end of file or closed the channel.
    bool remote_ended() const { return eof_ || closed_; }

    // Writes as much of `data` as the server's window allows now, without waiting. The count
    // written, or a negative value when the channel failed.
    long write_some(const std::uint8_t* data, std::size_t size);
    // The bytes the server's window takes now.
    std::uint32_t window() const { return ssh_channel_window_size(channel_.get()); }

    // Sends a window change with the given size and no pixel size.
    bool change_size(std::uint32_t columns, std::uint32_t rows);

    std::vector<std::uint8_t>& output() { return output_; }
    // Hands the buffered bytes over and starts a new, empty buffer.
    std::vector<std::uint8_t> take_output();

  private:
    explicit TerminalChannel(SshChannelPtr channel);

    static int on_data(ssh_session session, ssh_channel channel, void* data, std::uint32_t len,
                       int is_stderr, void* userdata);
    static void on_eof(ssh_session session, ssh_channel channel, void* userdata);
    static void on_close(ssh_session session, ssh_channel channel, void* userdata);
    bool read_leftovers(int stream);

    SshChannelPtr channel_;
    // libssh keeps a pointer to this structure, so the object never moves.
    ssh_channel_callbacks_struct callbacks_{};
    std::vector<std::uint8_t> output_;
    bool eof_ = false;
    bool closed_ = false;
};

}  // namespace talvik::session

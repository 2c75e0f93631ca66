#pragma once

// One SSH connection driven without blocking from the session's coroutine. Asio makes the TCP
// connection; libssh works on a duplicate of the descriptor and is only ever called from the
// coroutine that owns this object, one call at a time. The socket is waited for through a
// SocketReadiness, so it wakes nobody while nobody waits for it.
//
// libssh answers "again" while it needs the network. Before waiting, the driver asks libssh
// whether it has output queued (then it waits until the socket can take more) and otherwise
// waits until the socket has something to read. libssh reads at most a few kilobytes per call,
// so callers keep calling while data keeps arriving (bytes_received() moves) instead of parking.

#include <libssh/libssh.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "agent/owned_fd.hpp"
#include "common/result.hpp"
#include "session/connection/client_config.hpp"
#include "session/connection/libssh_handles.hpp"
#include "session/connection/socket_readiness.hpp"
#include "session/host_keys/host_key_verification.hpp"
#include "session/session_error.hpp"

namespace talvik::session {

// What a driven libssh call ends with when its wait was cancelled.
inline constexpr int drive_cancelled = -1000;

class SshConnection {
  public:
    // Resolves host, connects TCP and hands libssh a duplicate of the descriptor, configured by
    // `config`. Nothing has been sent yet.
    static asio::awaitable<Result<std::unique_ptr<SshConnection>, SessionError>> open_tcp(
        asio::any_io_executor executor, const ClientConfig& config, const std::string& host,
        std::uint16_t port, const std::string& username);

    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;
    ~SshConnection();

    // Version exchange and the first key exchange, then the server-key check of `handler`
    // before anything else is sent. A refused key ends with Ssh, the check's errors as they are.
    asio::awaitable<Result<void, SessionError>> handshake(SshClientHandler& handler);

    // Calls step() until it answers something other than `again`, waiting for the socket in
    // between. Returns step's last answer, or drive_cancelled.
    template <class Step>
    asio::awaitable<int> drive(Step step, int again = SSH_AGAIN) {
        for (;;) {
            const int answer = step();
            if (answer != again) {
                co_return answer;
            }
            // Once the socket is gone some of libssh's calls keep answering "again".
            if (transport_closed()) {
                co_return SSH_ERROR;
            }
            if (!co_await wait_socket()) {
                co_return drive_cancelled;
            }
        }
    }

    // Waits once for what libssh needs from the socket. False when the wait was cancelled or
    // the socket failed.
    asio::awaitable<bool> wait_socket();

    // For loops that keep one wait for the socket across passes: arms the socket for one
    // report (readable with at least `low_water` bytes, writable when `write`, or failed), which
    // a wait started with async_wait_armed() then sees; arming again while that wait goes on
    // changes what it waits for. False when the socket cannot be armed.
    bool arm_socket(bool write, int low_water) { return readiness_.arm(true, write, low_water); }
    // After a wait with a low-water mark: libssh reads whatever has arrived again.
    bool relax_socket() { return readiness_.relax(); }
    // `handler(std::error_code)` runs through its own associated executor.
    template <class Handler>
    void async_wait_armed(Handler&& handler) {
        readiness_.async_wait(std::forward<Handler>(handler));
    }
    // Ends every wait for the socket; their handlers see operation_aborted.
    void cancel_socket_waits() { readiness_.cancel(); }
    // True while libssh holds output that the socket has not taken yet.
    bool output_pending() const {
        return (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) != 0;
    }

    // True while the server key is the one verified at the handshake. A server whose key
    // changes at a later key exchange must not be talked to any more.
    bool server_key_unchanged() const;

    // Raw bytes read from the socket so far.
    std::uint64_t bytes_received() const { return counter_.in_bytes; }

    bool is_connected() const {
        return ssh_is_connected(session_.get()) != 0 && !transport_closed();
    }
    // True once libssh has seen the connection end or fail.
    bool transport_closed() const {
        return (ssh_get_status(session_.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
    }
    ssh_session raw() const { return session_.get(); }

  private:
    SshConnection(agent::OwnedFd socket, SocketReadiness readiness, SshSessionPtr session,
                  int libssh_fd);

    agent::OwnedFd socket_;
    SocketReadiness readiness_;
    // libssh writes into the counter until the session is freed, so it is declared first.
    ssh_counter_struct counter_{};
    SshSessionPtr session_;
    SshKeyPtr verified_key_;
    // The duplicate descriptor libssh works on. libssh closes it itself only when the socket
    // fails; a session that ends normally leaves it open for us to close.
    int libssh_fd_ = -1;
    bool handed_over_ = false;
};

}  // namespace talvik::session

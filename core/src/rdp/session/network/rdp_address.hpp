#pragma once

// Finding and reaching the server before the RDP stack is involved. The session resolves the
// name and makes the TCP connection itself and hands the connected socket to the stack, so that
// the profile's text never reaches the stack as a place to connect to (it reads a host beginning
// with "/" as a Unix socket path and one beginning with "|" as an open descriptor), a refused
// port is told apart from other failures, and every attempt is one TCP connection. The name is
// resolved on a helper thread, since the system's resolver cannot be cancelled; at the time
// limit the helper is abandoned and finishes on its own.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "rdp/session/network/rdp_socket.hpp"
#include "rdp/session/rdp_error.hpp"
#include "runtime/close_signal.hpp"

namespace talvik::rdp {

inline constexpr std::chrono::seconds resolve_limit{20};
inline constexpr std::chrono::seconds tcp_connect_limit{20};

// Why a step before the RDP stack did not go on.
struct EarlyStop {
    bool shutdown = false;  // the flag changed: end quietly
    RdpError error = RdpError::IoFailure;
};

// An address literal as it stands; otherwise the first address the system resolves for the
// host and port. Refused for a resolution error, no address, or the time limit.
asio::awaitable<Result<asio::ip::tcp::endpoint, EarlyStop>> resolve_rdp_server(
    std::string host, std::uint16_t port, const runtime::CloseReceiver& shutdown,
    std::chrono::steady_clock::duration limit = resolve_limit);

// The TCP connection of the session, connected, with no-delay on, in blocking mode (as the stack
// wants it). ConnectTimeout at the limit, Refused when the server's system refused the
// connection, IoFailure for anything else (a socket that cannot be made among them).
asio::awaitable<Result<RdpSocket, EarlyStop>> connect_rdp_server(
    const asio::ip::tcp::endpoint& server, const runtime::CloseReceiver& shutdown,
    std::chrono::steady_clock::duration limit = tcp_connect_limit);

}  // namespace talvik::rdp

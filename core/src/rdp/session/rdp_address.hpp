#pragma once

// Finding and reaching the server before the RDP stack is involved. The stack is only ever
// given a numeric address: it reads a host text beginning with "/" as a Unix socket path and
// one beginning with "|" as an open descriptor, so the profile's text never reaches it. The
// name is resolved on a helper thread, since the system's resolver cannot be cancelled; at the
// time limit the helper is abandoned and finishes on its own. The TCP connection made here
// tells a refused port apart from other failures, which the stack reports alike.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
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

// Connects and closes again. ConnectTimeout at the limit, Refused when the server's system
// refused the connection, IoFailure for anything else.
asio::awaitable<Result<void, EarlyStop>> probe_tcp_connect(
    const asio::ip::tcp::endpoint& server, const runtime::CloseReceiver& shutdown,
    std::chrono::steady_clock::duration limit = tcp_connect_limit);

// The numeric text the stack is given for an endpoint ("::1", "127.0.0.1").
std::string numeric_host(const asio::ip::tcp::endpoint& server);

}  // namespace talvik::rdp

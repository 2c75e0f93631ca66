#pragma once

// TCP connections whose sockets are close-on-exec from the moment they exist. Asio opens its
// sockets without SOCK_CLOEXEC, so a program started by this process (a restart of itself, an
// external client) would inherit, and keep alive, every connection open at that moment; setting
// the flag afterwards leaves a gap in which another thread may start one.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <system_error>

namespace talvik::runtime {

// Closes whatever `socket` holds and opens a new close-on-exec socket of `protocol` in it.
std::error_code open_close_on_exec(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol);

// Tries the endpoints in order, each on a fresh close-on-exec socket, like asio::async_connect:
// success with the first that accepts, otherwise the last attempt's error (asio::error::not_found
// for an empty list). A cancelled attempt ends the whole connect with operation_aborted.
asio::awaitable<std::error_code> connect_close_on_exec(
    asio::ip::tcp::socket& socket, const asio::ip::tcp::resolver::results_type& endpoints);

}  // namespace talvik::runtime

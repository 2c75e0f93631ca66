#include "rdp/session/network/rdp_address.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "runtime/queue.hpp"
#include "runtime/race.hpp"

namespace talvik::rdp {
namespace {

asio::awaitable<void> until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

std::optional<asio::ip::tcp::endpoint> literal_endpoint(const std::string& host,
                                                        std::uint16_t port) {
    std::error_code error;
    const asio::ip::address address = asio::ip::make_address(host, error);
    if (error) return std::nullopt;
    return asio::ip::tcp::endpoint(address, port);
}

// Runs on the helper thread; the queue may be gone by the time it answers.
void resolve_blocking(const std::string& host, std::uint16_t port,
                      runtime::Sender<std::optional<asio::ip::tcp::endpoint>> answer) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    std::optional<asio::ip::tcp::endpoint> first;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0 && found != nullptr) {
        for (const addrinfo* entry = found; entry != nullptr && !first; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
            asio::ip::tcp::endpoint endpoint;
            endpoint.resize(entry->ai_addrlen);
            std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
            first = endpoint;
        }
    }
    if (found != nullptr) ::freeaddrinfo(found);
    (void)answer.try_send(first);
}

asio::awaitable<std::error_code> connect_socket(asio::ip::tcp::socket& socket,
                                                asio::ip::tcp::endpoint server) {
    std::error_code error;
    co_await socket.async_connect(server, asio::redirect_error(asio::use_awaitable, error));
    co_return error;
}

}  // namespace

asio::awaitable<Result<asio::ip::tcp::endpoint, EarlyStop>> resolve_rdp_server(
    std::string host, std::uint16_t port, const runtime::CloseReceiver& shutdown,
    std::chrono::steady_clock::duration limit) {
    if (auto literal = literal_endpoint(host, port)) co_return *literal;

    auto [sender, receiver] =
        runtime::make_bounded_queue<std::optional<asio::ip::tcp::endpoint>>(1);
    try {
        std::thread(resolve_blocking, host, port, std::move(sender)).detach();
    } catch (const std::system_error&) {
        co_return fail(EarlyStop{false, RdpError::Refused});
    }
    auto receive = receiver.receive();
    auto flag = shutdown.wait();
    auto timer = until(std::chrono::steady_clock::now() + limit);
    auto outcome = co_await runtime::race(std::move(receive), std::move(flag), std::move(timer));
    if (outcome.first == 1) co_return fail(EarlyStop{true, RdpError::Refused});
    auto& answer = std::get<0>(outcome.results);
    if (answer && answer->has_value() && answer->value()) co_return *answer->value();
    co_return fail(EarlyStop{false, RdpError::Refused});
}

asio::awaitable<Result<RdpSocket, EarlyStop>> connect_rdp_server(
    const asio::ip::tcp::endpoint& server, const runtime::CloseReceiver& shutdown,
    std::chrono::steady_clock::duration limit) {
    // Made here rather than by the socket class, which would leave it open across an exec.
    RdpSocket made(::socket(server.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            IPPROTO_TCP));
    if (!made.valid()) co_return fail(EarlyStop{false, RdpError::IoFailure});
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    std::error_code error;
    socket.assign(server.protocol(), made.get(), error);
    if (error) co_return fail(EarlyStop{false, RdpError::IoFailure});
    (void)made.release();

    auto connect = connect_socket(socket, server);
    auto flag = shutdown.wait();
    auto timer = until(std::chrono::steady_clock::now() + limit);
    auto outcome = co_await runtime::race(std::move(connect), std::move(flag), std::move(timer));
    if (outcome.first == 1) co_return fail(EarlyStop{true, RdpError::ConnectTimeout});
    if (outcome.first == 2) co_return fail(EarlyStop{false, RdpError::ConnectTimeout});
    const std::error_code result = std::get<0>(outcome.results).value_or(std::error_code());
    if (result == asio::error::connection_refused) {
        co_return fail(EarlyStop{false, RdpError::Refused});
    }
    if (result) co_return fail(EarlyStop{false, RdpError::IoFailure});

    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    RdpSocket connected(socket.release(error));
    if (error || !connected.valid()) co_return fail(EarlyStop{false, RdpError::IoFailure});
    const int flags = ::fcntl(connected.get(), F_GETFL);
    if (flags < 0 || ::fcntl(connected.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        co_return fail(EarlyStop{false, RdpError::IoFailure});
    }
    co_return connected;
}

}  // namespace talvik::rdp

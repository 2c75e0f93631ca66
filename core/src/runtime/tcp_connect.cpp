#include "runtime/tcp_connect.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>

namespace talvik::runtime {

std::error_code open_close_on_exec(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol) {
    std::error_code error;
    socket.close(error);
    const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        return std::error_code(errno, std::system_category());
    }
    socket.assign(protocol, fd, error);
    if (error) {
        ::close(fd);
    }
    return error;
}

asio::awaitable<std::error_code> connect_close_on_exec(
    asio::ip::tcp::socket& socket, const asio::ip::tcp::resolver::results_type& endpoints) {
    std::error_code last = asio::error::not_found;
    for (const auto& entry : endpoints) {
        const asio::ip::tcp::endpoint endpoint = entry.endpoint();
        if (auto opened = open_close_on_exec(socket, endpoint.protocol()); opened) {
            last = opened;
            continue;
        }
        std::error_code error;
        co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
        if (!error) {
            co_return error;
        }
        last = error;
        if (error == asio::error::operation_aborted) {
            break;
        }
    }
    std::error_code ignored;
    socket.close(ignored);
    co_return last;
}

}  // namespace talvik::runtime

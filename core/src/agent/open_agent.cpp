/*
 * Finds the agent's socket path and connects to it, retrying while the agent's queue is full.
 * connect_socket() makes a single attempt without blocking and reports one of three outcomes: a
 * connected descriptor, Busy or an error. open_agent() loops over it, sleeping on a timer only
 * after Busy, and hands the descriptor to an asio socket on the caller's executor.
 */
#include "agent/open_agent.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <variant>

namespace talvik::agent {
namespace {

// Every pending-connection slot of the agent is taken; a later attempt may succeed.
struct Busy {};

std::variant<OwnedFd, Busy, AgentError> connect_socket(const std::filesystem::path& path) {
    const std::string& name = path.native();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room in sun_path for its terminating zero, which the zeroed address
    // supplies: with an array of 108 bytes the longest usable path has 107.
    if (name.empty() || name.size() >= sizeof address.sun_path) {
        return agent_error(AgentErrorKind::unreachable, "socket path unusable: " + name);
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    // Without SOCK_NONBLOCK a full backlog would block the executor's thread inside connect
    // instead of giving EAGAIN.
    OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        return agent_error(AgentErrorKind::unreachable,
                           std::string("socket: ") + std::strerror(errno));
    }
    int connected = -1;
    do {
        connected =
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected == 0) {
        return fd;
    }
    // A Unix socket whose backlog is full answers a non-blocking connect with EAGAIN: the
    // counterpart of a named pipe whose instances are all in use.
    if (errno == EAGAIN) {
        return Busy{};
    }
    return agent_error(AgentErrorKind::unreachable,
                       "connect " + name + ": " + std::strerror(errno));
}

}  // namespace

std::optional<AgentLocation> agent_location_from_environment() {
    const char* socket = std::getenv("SSH_AUTH_SOCK");
    if (socket == nullptr || *socket == '\0') {
        return std::nullopt;
    }
    return AgentLocation{socket};
}

asio::awaitable<Result<AgentConnection, AgentError>> open_agent(
    std::optional<AgentLocation> location) {
    if (!location) {
        co_return fail(agent_error(AgentErrorKind::not_configured));
    }
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        // Each attempt makes a new descriptor; that of a failed one is closed by its OwnedFd.
        auto attempt = connect_socket(location->socket);
        if (auto* error = std::get_if<AgentError>(&attempt)) {
            co_return fail(std::move(*error));
        }
        if (auto* fd = std::get_if<OwnedFd>(&attempt)) {
            AgentSocket socket(executor);
            std::error_code error;
            socket.assign(asio::local::stream_protocol(), fd->get(), error);
            if (error) {
                co_return fail(agent_error(AgentErrorKind::unreachable, error.message()));
            }
            // Ownership passes only once assign has succeeded. Released earlier, the descriptor
            // would leak on failure; not released at all, it would be closed by both owners.
            fd->release();
            co_return AgentConnection(std::move(socket));
        }
        asio::steady_timer timer(executor, agent_busy_wait);
        std::error_code waited;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
        if (waited) {
            co_return fail(agent_error(AgentErrorKind::cancelled));
        }
    }
}

}  // namespace talvik::agent

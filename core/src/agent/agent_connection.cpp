/*
 * Keeps one framed write and one framed read paired on a single socket, and latches broken_ at the
 * first failure so that usable() turns every later exchange away.
 */
#include "agent/agent_connection.hpp"

#include <system_error>

namespace talvik::agent {

asio::awaitable<Result<Bytes, AgentError>> AgentConnection::exchange(Bytes request) {
    if (!usable()) {
        co_return fail(agent_error(AgentErrorKind::broken, "connection no longer usable"));
    }
    auto written = co_await write_message(socket_, std::move(request));
    if (!written) {
        // Part of the frame may already be out, so a second request would land in the middle of
        // the first.
        broken_ = true;
        co_return fail(std::move(written).error());
    }
    auto reply = co_await read_message(socket_);
    if (!reply) {
        broken_ = true;
    }
    co_return reply;
}

Result<OwnedFd, AgentError> AgentConnection::release() {
    if (!usable()) {
        return fail(agent_error(AgentErrorKind::broken, "connection no longer usable"));
    }
    std::error_code error;
    const int fd = socket_.release(error);
    if (error) {
        broken_ = true;
        return fail(agent_error(AgentErrorKind::broken, error.message()));
    }
    // The descriptor now belongs to the caller, so usable() must stay false here.
    broken_ = true;
    return OwnedFd(fd);
}

void AgentConnection::close() {
    std::error_code ignored;
    socket_.close(ignored);
    broken_ = true;
}

}  // namespace talvik::agent

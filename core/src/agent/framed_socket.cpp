/*
 * Moves one length-prefixed message at a time across the socket, in either direction, and turns
 * the system's error codes into AgentError values. Reading takes two steps, the fixed header and
 * then exactly the number of bytes it announces.
 */
#include "agent/framed_socket.hpp"

#include <array>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <system_error>

#include "agent/protocol/messages.hpp"

namespace talvik::agent {
namespace {

// End of stream counts as broken wherever it falls, between messages or in the middle of one.
AgentError transfer_error(const std::error_code& error) {
    if (error == asio::error::operation_aborted) {
        return agent_error(AgentErrorKind::cancelled);
    }
    if (error == asio::error::eof) {
        return agent_error(AgentErrorKind::broken, "connection closed by the peer");
    }
    return agent_error(AgentErrorKind::broken, error.message());
}

}  // namespace

asio::awaitable<Result<Bytes, AgentError>> read_message(AgentSocket& socket) {
    std::error_code error;
    std::array<std::uint8_t, frame_header_size> header{};
    // redirect_error stores the failure in `error` instead of throwing it, so a cancelled wait
    // comes back as a value too.
    co_await asio::async_read(socket, asio::buffer(header),
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return fail(transfer_error(error));
    }
    auto length = frame_body_length(header);
    if (!length) {
        co_return fail(std::move(length).error());
    }
    Bytes body(*length);
    co_await asio::async_read(socket, asio::buffer(body),
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return fail(transfer_error(error));
    }
    co_return body;
}

asio::awaitable<Result<void, AgentError>> write_message(AgentSocket& socket, Bytes body) {
    // Header and body share one buffer, which must live in the coroutine until async_write has
    // finished with it.
    const Bytes framed = frame(body);
    std::error_code error;
    co_await asio::async_write(socket, asio::buffer(framed),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return fail(transfer_error(error));
    }
    co_return Result<void, AgentError>();
}

}  // namespace talvik::agent

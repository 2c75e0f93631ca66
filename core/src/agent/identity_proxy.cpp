#include "agent/identity_proxy.hpp"

#include <sys/socket.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <variant>

#include "agent/protocol/messages.hpp"
#include "agent/protocol/proxy_rules.hpp"
#include "runtime/timeout.hpp"

namespace talvik::agent {

IdentityProxy::IdentityProxy(std::chrono::steady_clock::duration sign_limit)
    : sign_limit_(sign_limit), proxy_end_(context_) {}

Result<std::unique_ptr<IdentityProxy>, AgentError> IdentityProxy::start(
    AgentConnection agent, std::chrono::steady_clock::duration sign_limit) {
    auto agent_fd = agent.release();
    if (!agent_fd) {
        return fail(std::move(agent_fd).error());
    }
    std::array<int, 2> pair{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) {
        return fail(agent_error(AgentErrorKind::unreachable,
                                std::string("socketpair: ") + std::strerror(errno)));
    }
    OwnedFd proxy_end(pair[0]);
    std::unique_ptr<IdentityProxy> proxy(new IdentityProxy(sign_limit));
    proxy->stack_end_ = OwnedFd(pair[1]);

    std::error_code error;
    proxy->proxy_end_.assign(asio::local::stream_protocol(), proxy_end.get(), error);
    if (error) {
        return fail(agent_error(AgentErrorKind::unreachable, error.message()));
    }
    proxy_end.release();
    AgentSocket agent_socket(proxy->context_);
    agent_socket.assign(asio::local::stream_protocol(), agent_fd->get(), error);
    if (error) {
        return fail(agent_error(AgentErrorKind::unreachable, error.message()));
    }
    agent_fd->release();
    proxy->agent_.emplace(std::move(agent_socket));

    // A stray exception ends the serving, which the stack sees as its agent going away.
    asio::co_spawn(proxy->context_, proxy->serve(), [](std::exception_ptr) {});
    try {
        proxy->thread_ = std::thread([context = &proxy->context_] { context->run(); });
    } catch (const std::system_error& failure) {
        return fail(agent_error(AgentErrorKind::unreachable, failure.what()));
    }
    return proxy;
}

IdentityProxy::~IdentityProxy() {
    if (thread_.joinable()) {
        // Closing both sockets ends their pending waits, so serve() returns and with it run().
        abandon();
        thread_.join();
    }
}

void IdentityProxy::abandon() {
    // On the proxy's own thread, the only one that touches its sockets.
    asio::post(context_, [this] { close_sockets(); });
}

void IdentityProxy::close_sockets() {
    std::error_code ignored;
    proxy_end_.close(ignored);
    if (agent_) {
        agent_->close();
    }
}

OwnedFd IdentityProxy::take_stack_end() {
    return std::move(stack_end_);
}

void IdentityProxy::offer(std::optional<Identity> identity) {
    std::lock_guard lock(offered_mutex_);
    offered_ = std::move(identity);
}

std::optional<Identity> IdentityProxy::offered() const {
    std::lock_guard lock(offered_mutex_);
    return offered_;
}

asio::awaitable<Bytes> IdentityProxy::answer(Bytes request) {
    auto step = proxy_step(request, offered());
    if (auto* direct = std::get_if<ProxyAnswer>(&step)) {
        co_return std::move(direct->body);
    }
    auto& forward = std::get<ProxyForward>(step);
    if (!agent_) {
        co_return encode_failure();
    }
    // Past the limit the stack learns that the agent refused; an answer that comes later could no
    // longer be told from the next one, so the connection is given up.
    auto reply =
        co_await runtime::with_timeout(agent_->exchange(std::move(forward.body)), sign_limit_);
    if (!reply || !*reply) {
        agent_->close();
        co_return encode_failure();
    }
    co_return proxy_relay_sign_reply(**reply, forward.expected_algorithm);
}

asio::awaitable<void> IdentityProxy::serve() {
    co_await serve_requests();
    // However serving ended, the stack must see its agent go away rather than wait for an
    // answer that never comes.
    std::error_code ignored;
    proxy_end_.close(ignored);
}

asio::awaitable<void> IdentityProxy::serve_requests() {
    for (;;) {
        auto request = co_await read_message(proxy_end_);
        if (!request) {
            // The stack closed its end, or sent something that is no agent message.
            co_return;
        }
        auto reply = co_await answer(std::move(*request));
        if (!proxy_end_.is_open()) {
            co_return;
        }
        auto written = co_await write_message(proxy_end_, std::move(reply));
        if (!written) {
            co_return;
        }
    }
}

}  // namespace talvik::agent

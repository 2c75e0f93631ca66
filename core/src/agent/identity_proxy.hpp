#pragma once

// A filtering agent for the SSH stack. libssh asks its agent for every identity and signs with
// whichever it picks, so it cannot be told to offer one chosen identity; instead it is given one
// end of a socket pair (ssh_set_agent_socket) and this proxy answers on the other: the request
// for identities with exactly the identity being offered, a signing request for that identity's
// key by forwarding it to the real agent, and anything else with a failure (proxy_rules.hpp).
//
// The proxy serves on a thread and io_context of its own. libssh talks to its agent with
// blocking reads and writes inside its authentication call; if the proxy ran on the session's
// io_context, a session whose thread is blocked in that call would wait for an answer that only
// a free thread of the same io_context could give, which with one thread (or every thread in
// such a call) never comes.
//
// An agent may take its time to sign (it may wait for the user to confirm) or never answer at
// all. A signing request is therefore forwarded with a time limit, after which the stack is told
// that the agent refused and the agent connection is given up; and abandon() lets the session
// end the stack's wait at once, from any thread.

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/agent_connection.hpp"
#include "agent/framed_socket.hpp"
#include "agent/owned_fd.hpp"
#include "agent/protocol/agent_error.hpp"
#include "agent/protocol/identity.hpp"
#include "common/result.hpp"

namespace talvik::agent {

class IdentityProxy {
  public:
    // Takes over the connection to the real agent (signing requests go over it, so a session
    // binding made on it holds for them). Fails with `broken` when the connection is unusable, or
    // with `unreachable` when the socket pair or the thread cannot be made.
    // `sign_limit` bounds the wait for each of the agent's signatures.
    static Result<std::unique_ptr<IdentityProxy>, AgentError> start(
        AgentConnection agent, std::chrono::steady_clock::duration sign_limit);

    IdentityProxy(const IdentityProxy&) = delete;
    IdentityProxy& operator=(const IdentityProxy&) = delete;
    // Stops serving and closes the proxy's end and the agent connection. The stack's end, if it
    // was taken, stays open with its owner and only sees the connection closed.
    ~IdentityProxy();

    // The stack's end of the socket pair, once; later calls give an invalid descriptor. libssh's
    // ssh_set_agent_socket takes it over and closes it with the session.
    OwnedFd take_stack_end();

    // The identity listed and signed for from now on; none lists nothing and signs nothing.
    void offer(std::optional<Identity> identity);

    // Closes the proxy's end and the agent connection without waiting: a stack blocked on its
    // agent sees the connection closed, and every later request fails. Any thread.
    void abandon();

  private:
    explicit IdentityProxy(std::chrono::steady_clock::duration sign_limit);
    void close_sockets();
    asio::awaitable<void> serve();
    asio::awaitable<void> serve_requests();
    std::optional<Identity> offered() const;
    asio::awaitable<Bytes> answer(Bytes request);

    const std::chrono::steady_clock::duration sign_limit_;
    asio::io_context context_;
    AgentSocket proxy_end_;
    std::optional<AgentConnection> agent_;
    OwnedFd stack_end_;
    mutable std::mutex offered_mutex_;
    std::optional<Identity> offered_;
    std::thread thread_;
};

}  // namespace talvik::agent

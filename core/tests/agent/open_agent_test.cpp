// Reaching the agent: where it is named, what cannot be connected, and the wait while every
// connection slot of the agent is taken.

#include "agent/open_agent.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "agent_test_support.hpp"

namespace talvik::agent {
namespace {

using testing::run_task;

// Checks how open_agent answers for a missing location, for paths that cannot be connected and for
// an agent whose queue is full, and how the location is read from the environment. open_at drops
// the connection and keeps only success or the error, a result the completion handlers can copy
// out. The two tests with a busy agent run the io_context by hand: poll() carries the open into
// its wait, the test then frees a slot or cancels, and a time-limited run collects the result.
asio::awaitable<Result<void, AgentError>> open_at(std::optional<AgentLocation> location) {
    auto connection = co_await open_agent(std::move(location));
    if (!connection) co_return fail(connection.error());
    co_return Result<void, AgentError>();
}

TEST(OpenAgent, TakesTheSocketFromTheEnvironment) {
    // Each test runs in a process of its own, so the environment is this test's alone.
    ::setenv("SSH_AUTH_SOCK", "/run/agent/socket", 1);
    ASSERT_TRUE(agent_location_from_environment());
    EXPECT_EQ(agent_location_from_environment()->socket, "/run/agent/socket");
    ::setenv("SSH_AUTH_SOCK", "", 1);
    // An empty variable counts as unset, not as a socket with an empty path.
    EXPECT_FALSE(agent_location_from_environment());
    ::unsetenv("SSH_AUTH_SOCK");
    EXPECT_FALSE(agent_location_from_environment());
}

TEST(OpenAgent, NoLocationIsNotConfigured) {
    const auto opened = run_task(open_at(std::nullopt));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, AgentErrorKind::not_configured);
}

TEST(OpenAgent, WhatIsNoListeningSocketIsUnreachable) {
    ::talvik::testing::TempFolder folder;
    std::ofstream(folder / "file") << "not a socket";
    std::filesystem::create_directory(folder / "folder");
    // A socket nobody listens on any more.
    {
        testing::AgentProcess agent;
        // Moved while the agent still runs, so that its clean-up at the end of the block does not
        // find the file. The socket file stays behind without a listener.
        std::filesystem::rename(agent.socket(), folder / "stale.sock");
    }
    // The file name alone has 120 characters, more than the 108 bytes Linux has for a socket path,
    // so no address can be formed.
    const std::string too_long = (folder / std::string(120, 'x')).string();
    // An empty path given explicitly is unreachable as well. Not being configured is reserved for
    // having no location at all.
    for (const std::string& path :
         {(folder / "missing").string(), (folder / "file").string(), (folder / "folder").string(),
          (folder / "stale.sock").string(), too_long, std::string()}) {
        const auto opened = run_task(open_at(AgentLocation{path}));
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error().kind, AgentErrorKind::unreachable) << path;
    }
}

// A listener that never accepts, with its queue of pending connections filled up.
class FullListener {
  public:
    FullListener() {
        listener_ = OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // A copy, since bind and connect need an address they can point to. this-> is needed
        // because the local variable hides the method of the same name.
        sockaddr_un address = this->address();
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                  0);
        EXPECT_EQ(::listen(listener_.get(), 1), 0);
        // The kernel decides how many connections fit a backlog of 1, so the loop connects until
        // it is turned away. The 64 is only an upper bound that ends the test if that never
        // happens.
        for (int i = 0; i < 64; ++i) {
            // Non-blocking, so a full queue is reported as EAGAIN. A blocking connect would wait
            // here for an accept that never comes.
            OwnedFd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
                0) {
                EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
                return;
            }
            fillers_.push_back(std::move(filler));
        }
        ADD_FAILURE() << "the listener's queue never filled";
    }
    AgentLocation location() const { return AgentLocation{folder_ / "busy.sock"}; }
    // Takes one pending connection off the queue, which frees a slot.
    void accept_one() {
        // Kept open in accepted_, so the peer does not see its connection closed while the test
        // runs.
        accepted_.emplace_back(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

  private:
    sockaddr_un address() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = location().socket.string();
        // Copies the terminating null too, so the path must leave room for it in sun_path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return address;
    }
    ::talvik::testing::TempFolder folder_;
    OwnedFd listener_;
    std::vector<OwnedFd> fillers_;
    std::vector<OwnedFd> accepted_;
};

TEST(OpenAgent, BusyAgentIsWaitedFor) {
    FullListener listener;
    asio::io_context io;
    std::optional<Result<void, AgentError>> opened;
    asio::co_spawn(io, open_at(listener.location()),
                   [&](std::exception_ptr, Result<void, AgentError> result) { opened = result; });
    // The first attempt finds no free slot, and the open waits instead of failing.
    io.poll();
    ASSERT_FALSE(opened.has_value());
    listener.accept_one();
    // Bounded, so that an open which never notices the free slot fails the test instead of hanging
    // it.
    io.run_for(testing::deadlock_guard);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(*opened) << agent_error_text(opened->error());
}

TEST(OpenAgent, WaitForABusyAgentCanBeCancelled) {
    FullListener listener;
    asio::io_context io;
    asio::cancellation_signal cancel;
    std::optional<Result<void, AgentError>> opened;
    // The slot is bound to the completion handler, and co_spawn takes it from there to pass the
    // signal on to the coroutine.
    asio::co_spawn(io, open_at(listener.location()),
                   asio::bind_cancellation_slot(
                       cancel.slot(), [&](std::exception_ptr, Result<void, AgentError> result) {
                           opened = result;
                       }));
    io.poll();
    // Makes sure the open is really waiting when the signal is sent. A signal emitted after
    // completion would test nothing.
    ASSERT_FALSE(opened.has_value());
    // Terminal is the type a co_spawn coroutine reacts to by default.
    cancel.emit(asio::cancellation_type::terminal);
    io.run_for(testing::deadlock_guard);
    ASSERT_TRUE(opened.has_value());
    ASSERT_FALSE(*opened);
    // The cancellation arrives as an ordinary error result with a kind of its own, so callers can
    // tell it from an unreachable agent.
    EXPECT_EQ(opened->error().kind, AgentErrorKind::cancelled);
}

}  // namespace
}  // namespace talvik::agent

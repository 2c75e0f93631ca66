// The private readiness set of an SSH connection's socket, on a real loopback TCP connection: a
// wait ends when what it was armed for has happened and not before, a report that nobody waited
// for does not end a later wait, and nothing that arrived before the arming is missed. The
// negative checks wait a tenth of a second: they guard against an early report, not for speed.

#include "session/connection/socket_readiness.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace talvik::session::testing {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

constexpr auto quiet_spell = 100ms;
constexpr auto guard = 10s;

class SocketReadinessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tcp::acceptor acceptor(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        client_.connect(acceptor.local_endpoint());
        acceptor.accept(peer_);
        auto made = SocketReadiness::make(context_.get_executor(), client_.native_handle());
        ASSERT_TRUE(made) << made.error();
        readiness_.emplace(std::move(*made));
    }

    void start_wait() {
        reported_.reset();
        readiness_->async_wait([this](std::error_code error) { reported_ = error; });
    }

    // Runs the context until the wait has ended, or for `limit`; true when it has ended.
    bool reported_within(std::chrono::steady_clock::duration limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!reported_ && std::chrono::steady_clock::now() < deadline) {
            context_.restart();
            context_.run_for(10ms);
        }
        return reported_.has_value();
    }

    void peer_sends(std::size_t bytes) {
        const std::string data(bytes, 'x');
        asio::write(peer_, asio::buffer(data));
    }

    // Reads what has arrived without blocking.
    std::size_t drain_client() {
        std::vector<char> chunk(1 << 16);
        std::size_t total = 0;
        for (;;) {
            const ssize_t got =
                ::recv(client_.native_handle(), chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (got <= 0) {
                return total;
            }
            total += static_cast<std::size_t>(got);
        }
    }

    asio::io_context context_;
    tcp::socket client_{context_};
    tcp::socket peer_{context_};
    std::optional<SocketReadiness> readiness_;
    std::optional<std::error_code> reported_;
};

TEST_F(SocketReadinessTest, AWaitForManyBytesEndsOnlyOnceTheyHaveArrived) {
    ASSERT_TRUE(readiness_->arm(true, false, 1000));
    start_wait();
    peer_sends(400);
    EXPECT_FALSE(reported_within(quiet_spell));
    peer_sends(600);
    ASSERT_TRUE(reported_within(guard));
    EXPECT_FALSE(*reported_);
}

TEST_F(SocketReadinessTest, BytesThatArrivedBeforeTheArmingAreReportedAtOnce) {
    peer_sends(10);
    // Let them arrive before anything is armed.
    ASSERT_FALSE(reported_within(quiet_spell));
    ASSERT_TRUE(readiness_->arm(true, false));
    start_wait();
    EXPECT_TRUE(reported_within(guard));
}

TEST_F(SocketReadinessTest, AReportNobodyWaitedForDoesNotEndTheNextWait) {
    ASSERT_TRUE(readiness_->arm(true, false));
    peer_sends(10);
    // The report comes in while nothing waits; the bytes are read as libssh would read them.
    ASSERT_FALSE(reported_within(quiet_spell));
    EXPECT_EQ(drain_client(), 10u);
    ASSERT_TRUE(readiness_->arm(true, false));
    start_wait();
    EXPECT_FALSE(reported_within(quiet_spell));
    peer_sends(1);
    EXPECT_TRUE(reported_within(guard));
}

TEST_F(SocketReadinessTest, ThePeersCloseEndsAWaitWhateverItsMark) {
    ASSERT_TRUE(readiness_->arm(true, false, 1 << 20));
    start_wait();
    peer_.close();
    EXPECT_TRUE(reported_within(guard));
}

TEST_F(SocketReadinessTest, AWaitForWritingEndsWhileTheSocketHasRoom) {
    ASSERT_TRUE(readiness_->arm(false, true));
    start_wait();
    EXPECT_TRUE(reported_within(guard));
}

TEST_F(SocketReadinessTest, AfterRelaxingOneByteMakesTheSocketReadableAgain) {
    ASSERT_TRUE(readiness_->arm(true, false, 1000));
    peer_sends(1);
    ASSERT_FALSE(reported_within(quiet_spell));
    pollfd entry{client_.native_handle(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 0), 0);
    ASSERT_TRUE(readiness_->relax());
    EXPECT_EQ(::poll(&entry, 1, 0), 1);
}

}  // namespace
}  // namespace talvik::session::testing

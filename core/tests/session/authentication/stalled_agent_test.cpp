// Agents that accept a connection and then never answer: one silent from the first request, one
// that lists its key and never gives the signature (as an agent waiting for a confirmation that
// never comes). The wait is bounded by the time a prompt is given, a close ends it at once, and
// no worker of the runtime waits in it meanwhile.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/owned_fd.hpp"
#include "agent/protocol/identity.hpp"
#include "agent/protocol/messages.hpp"
#include "auth_test_support.hpp"
#include "common/base64.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_folder.hpp"

namespace talvik::session::testing {
namespace {

using agent::Bytes;
using agent::OwnedFd;

constexpr std::uint8_t request_identities = 11;
constexpr std::uint8_t sign_request = 13;

// An agent on a Unix socket that accepts every connection and answers by its mode: `silent`
// answers nothing at all; `never_signs` lists one key and never answers a signing request. It
// holds its connections open until it goes away.
class StallingAgent {
  public:
    enum class Mode { silent, never_signs };

    StallingAgent(Mode mode, agent::Identity identity)
        : mode_(mode), identity_(std::move(identity)) {
        listener_ = OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket().string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                  0);
        EXPECT_EQ(::listen(listener_.get(), 8), 0);
        EXPECT_EQ(::pipe2(wake_, O_CLOEXEC), 0);
        thread_ = std::thread([this] { serve(); });
    }
    StallingAgent(const StallingAgent&) = delete;
    StallingAgent& operator=(const StallingAgent&) = delete;
    ~StallingAgent() {
        (void)::write(wake_[1], "x", 1);
        thread_.join();
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    std::filesystem::path socket() const { return folder_ / "stalling.sock"; }

    // Waits until a signing request has come in; false at the guard.
    bool wait_for_sign_request() {
        std::unique_lock lock(mutex_);
        return seen_.wait_for(lock, guard_limit, [this] { return sign_requests_ > 0; });
    }

  private:
    void serve() {
        std::vector<OwnedFd> clients;
        std::vector<Bytes> pending;
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_.get(), POLLIN, 0}};
            for (const auto& client : clients) {
                fds.push_back({client.get(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                return;
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    take(clients[i - 2].get(), pending[i - 2]);
                }
            }
            if (fds[1].revents != 0) {
                clients.emplace_back(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                pending.emplace_back();
            }
        }
    }

    // Reads what arrived and answers each whole request the mode answers.
    void take(int fd, Bytes& buffer) {
        std::uint8_t chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return;
        }
        buffer.insert(buffer.end(), chunk, chunk + got);
        while (buffer.size() >= 4) {
            const std::size_t length = (std::size_t{buffer[0]} << 24) |
                                       (std::size_t{buffer[1]} << 16) |
                                       (std::size_t{buffer[2]} << 8) | buffer[3];
            if (buffer.size() < 4 + length || length == 0) {
                return;
            }
            const std::uint8_t type = buffer[4];
            buffer.erase(buffer.begin(), buffer.begin() + 4 + static_cast<long>(length));
            answer(fd, type);
        }
    }

    void answer(int fd, std::uint8_t type) {
        if (mode_ == Mode::silent) {
            return;
        }
        if (type == sign_request) {
            {
                std::lock_guard lock(mutex_);
                ++sign_requests_;
            }
            seen_.notify_all();
            return;
        }
        const Bytes body = type == request_identities ? agent::encode_identities_answer({identity_})
                                                      : agent::encode_failure();
        const Bytes framed = agent::frame(body);
        EXPECT_EQ(::write(fd, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
    }

    const Mode mode_;
    const agent::Identity identity_;
    talvik::testing::TempFolder folder_{"talvik-stalling-agent-"};
    OwnedFd listener_;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable seen_;
    int sign_requests_ = 0;
    std::thread thread_;
};

// A fresh ed25519 key: its public line and its identity as an agent lists it.
struct TestKey {
    std::string public_line;
    agent::Identity identity;
};

TestKey make_key(const std::filesystem::path& file) {
    auto line = talvik::testing::generate_key(file, "ed25519");
    EXPECT_TRUE(line) << (line ? "" : line.error());
    TestKey key;
    key.public_line = line ? *line : std::string();
    std::istringstream words(key.public_line);
    std::string algorithm;
    std::string base64;
    words >> algorithm >> base64;
    auto blob = base64_decode(base64);
    key.identity.algorithm = algorithm;
    key.identity.key_blob = blob.value_or(Bytes{});
    key.identity.agent_blob = key.identity.key_blob;
    key.identity.comment = "stalling";
    return key;
}

struct StallCase {
    const char* name;
    StallingAgent::Mode mode;
    SessionErrorKind expected;
};

void PrintTo(const StallCase& stall, std::ostream* out) {
    *out << stall.name;
}

class StalledAgentLimit : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledAgentLimit, TheWaitEndsWhenAPromptWouldHaveExpired) {
    talvik::testing::TempFolder keys("talvik-stalled-agent-keys-");
    const TestKey key = make_key(keys / "id");
    talvik::testing::SshTestServerScript script;
    script.authorized_keys = {key.public_line};
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    SessionHarness harness;
    const auto limit = std::chrono::seconds(1);
    harness.manager().prompt_answer_limit = limit;
    StallingAgent stalling(GetParam().mode, key.identity);
    ::setenv("SSH_AUTH_SOCK", stalling.socket().c_str(), 1);

    auto watch =
        harness.start(auth_profile(*server, model::AuthAgent{}), ScriptedResponder().build());
    ASSERT_TRUE(watch);
    // The limit, and a guard against a hang.
    ASSERT_TRUE(watch->wait_for([](const SessionWatch& w) { return w.ended(); },
                                limit + std::chrono::seconds(15)))
        << "the session still waits for the agent";
    EXPECT_EQ(watch->final_reason(), user_message(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Agents, StalledAgentLimit,
                         ::testing::Values(StallCase{"Silent", StallingAgent::Mode::silent,
                                                     SessionErrorKind::AgentUnavailable},
                                           StallCase{"NeverSigns", StallingAgent::Mode::never_signs,
                                                     SessionErrorKind::AgentRejected}),
                         [](const ::testing::TestParamInfo<StallCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(StalledAgent, CloseEndsTheSignatureWaitWhichHoldsNoWorker) {
    talvik::testing::TempFolder keys("talvik-stalled-agent-keys-");
    const TestKey key = make_key(keys / "id");
    talvik::testing::SshTestServerScript script;
    script.authorized_keys = {key.public_line};
    auto server = start_auth_server(script);
    ASSERT_TRUE(server);
    // One worker: a session that held it would hold every task.
    SessionHarness harness(1);
    StallingAgent stalling(StallingAgent::Mode::never_signs, key.identity);
    ::setenv("SSH_AUTH_SOCK", stalling.socket().c_str(), 1);

    auto watch =
        harness.start(auth_profile(*server, model::AuthAgent{}), ScriptedResponder().build());
    ASSERT_TRUE(watch);
    ASSERT_TRUE(stalling.wait_for_sign_request());

    auto other_task = asio::co_spawn(
        harness.executor(), []() -> asio::awaitable<int> { co_return 7; }(), asio::use_future);
    ASSERT_EQ(other_task.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the runtime's worker waits for the agent";
    EXPECT_EQ(other_task.get(), 7);

    ASSERT_TRUE(close_ssh_session(watch->handle()));
    ASSERT_TRUE(watch->wait_for([](const SessionWatch& w) { return w.ended(); }, 2s))
        << "the close did not end the session";
    EXPECT_EQ(watch->final_reason(), "cancelled");
}

}  // namespace
}  // namespace talvik::session::testing

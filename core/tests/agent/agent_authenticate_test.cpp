// The agent authentication procedure with a scripted SSH connection in front of a real agent:
// which identities are offered, in which order, what the proxy shows the stack each time, and
// how every reply ends up in the outcome.

#include "agent/agent_authenticate.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <deque>

#include "agent/agent_client.hpp"
#include "agent/protocol/wire.hpp"
#include "agent_test_support.hpp"

namespace talvik::agent {
namespace {

using testing::AgentProcess;
using testing::run_task;

OfferReply reply_of(OfferResult result, MethodSet methods = {}) {
    return OfferReply{result, std::move(methods), {}};
}

// Answers each offer from a script, after checking through the agent socket it was given what a
// stack would see there: exactly the identity being offered.
class ScriptedConnection : public AgentAuthConnection {
  public:
    explicit ScriptedConnection(std::deque<OfferReply> replies) : replies_(std::move(replies)) {}

    // Left empty, it makes session_binding report that the stack has no binding data; a test sets
    // it before authenticating.
    std::optional<SessionBinding> binding;
    bool refuse_agent_socket = false;
    std::vector<Bytes> offered;
    std::vector<std::size_t> listed_by_proxy;

    std::optional<SessionBinding> session_binding() override { return binding; }

    // Keeps the descriptor, because offer talks to the agent through it later. A refusal leaves
    // agent_ unset, so no offer may follow one.
    Result<void, std::string> use_agent_socket(OwnedFd agent) override {
        if (refuse_agent_socket) return fail(std::string("no agent for this session"));
        agent_ = std::move(agent);
        return {};
    }

    // Lists the identities over the handed-in socket before replying, so the proxy has to answer
    // while agent_authenticate is still waiting for this offer. The list must hold the offered key
    // and nothing else, even when the real agent holds three.
    asio::awaitable<OfferReply> offer(const Identity& identity, const std::string& user,
                                      const std::function<void()>&) override {
        EXPECT_EQ(user, "alice");
        offered.push_back(identity.key_blob);
        testing::send_raw(agent_.get(), testing::framed(encode_request_identities()));
        const auto reply = testing::receive_message(agent_.get());
        // A missing reply becomes an error of the same Result type, so the checks below handle it
        // like an answer that does not parse.
        const auto listed = reply ? parse_identities_answer(*reply)
                                  : Result<std::vector<Identity>, AgentError>(
                                        fail(agent_error(AgentErrorKind::broken)));
        listed_by_proxy.push_back(listed ? listed->size() : 0);
        EXPECT_TRUE(listed && listed->size() == 1 && listed->front().key_blob == identity.key_blob);
        // An empty script fails the test and still returns a reply, since front() on an empty
        // deque is undefined. Tests that pass no replies rely on this to show that nothing is
        // offered.
        if (replies_.empty()) {
            ADD_FAILURE() << "more offers than scripted";
            co_return reply_of(OfferResult::failed);
        }
        auto next = std::move(replies_.front());
        replies_.pop_front();
        co_return next;
    }

  private:
    std::deque<OfferReply> replies_;
    OwnedFd agent_;
};

using AuthResult = Result<AgentAuthResult, AgentAuthError>;

AuthResult authenticate(ScriptedConnection& connection, std::optional<AgentLocation> location) {
    return run_task(agent_authenticate(connection, "alice", std::move(location)));
}

// EXPECT and ADD_FAILURE are used because gtest's ASSERT macros return without a value and do not
// compile in a function that returns one. After a failure the caller compares against a default
// outcome.
AgentOutcome outcome_of(const AuthResult& result) {
    EXPECT_TRUE(result);
    if (!result || !std::holds_alternative<AgentOutcome>(*result)) {
        ADD_FAILURE() << "not an outcome";
        return {};
    }
    return std::get<AgentOutcome>(*result);
}

AgentOutcome unavailable() {
    AgentOutcome outcome;
    outcome.agent_unavailable = true;
    return outcome;
}

TEST(AgentAuthenticate, NoAgentIsUnavailable) {
    AgentProcess agent;
    // The location still names the stopped agent, so the loop covers both having no agent
    // configured and having one that no longer answers.
    agent.stop();
    for (const auto& location : {std::optional<AgentLocation>(), std::optional(agent.location())}) {
        ScriptedConnection connection({});
        EXPECT_EQ(outcome_of(authenticate(connection, location)), unavailable());
        EXPECT_TRUE(connection.offered.empty());
    }
}

TEST(AgentAuthenticate, WrongIdentityAnswerIsUnavailable) {
    // The answer announces one identity in its four-byte count and then ends, so it cannot be
    // parsed. The outcome must be the same as for an agent that cannot be reached.
    testing::FakeAgent fake({testing::framed(Bytes{12, 0, 0, 0, 1})});
    ScriptedConnection connection({});
    EXPECT_EQ(outcome_of(authenticate(connection, fake.location())), unavailable());
}

TEST(AgentAuthenticate, EmptyAgent) {
    AgentProcess agent;
    ScriptedConnection connection({});
    AgentOutcome expected;
    expected.agent_empty = true;
    EXPECT_EQ(outcome_of(authenticate(connection, agent.location())), expected);
}

// A real agent holding three keys of different types, with keys_ in the order they were added.
// Replies come from the script and not from the key type, so a test may answer
// rsa_sha2_unavailable for an ed25519 key.
class ThreeKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* type : {"ed25519", "rsa", "ecdsa"}) {
            keys_.push_back(agent_.add_new_key(type).base64());
        }
    }
    std::vector<std::string> offered(const ScriptedConnection& connection) const {
        std::vector<std::string> keys;
        for (const auto& blob : connection.offered) keys.push_back(testing::base64(blob));
        return keys;
    }

    AgentProcess agent_;
    std::vector<std::string> keys_;
};

// The refusal still lists publickey, so the second key may be tried, and the unusable RSA reply
// moves on to the third. Comparing with keys_ checks both the number of offers and their order.
TEST_F(ThreeKeys, OffersEachInTurnUntilOneIsAccepted) {
    ScriptedConnection connection({reply_of(OfferResult::refused, {"publickey", "password"}),
                                   reply_of(OfferResult::rsa_sha2_unavailable),
                                   reply_of(OfferResult::accepted)});
    const auto result = authenticate(connection, agent_.location());
    ASSERT_TRUE(result);
    EXPECT_TRUE(std::holds_alternative<Authenticated>(*result));
    EXPECT_EQ(offered(connection), keys_);
}

// The method set of the refusal in the middle must survive the last reply, which brings no methods
// of its own. None of the three replies ends the procedure early.
TEST_F(ThreeKeys, RefusalsAndFailuresAreGathered) {
    ScriptedConnection connection(
        {reply_of(OfferResult::failed),
         reply_of(OfferResult::refused, {"publickey", "keyboard-interactive"}),
         reply_of(OfferResult::rsa_sha2_unavailable)});
    AgentOutcome expected;
    expected.agent_key_rejected = true;
    expected.rsa_sha2_unavailable = true;
    expected.method_set = MethodSet{"publickey", "keyboard-interactive"};
    EXPECT_EQ(outcome_of(authenticate(connection, agent_.location())), expected);
    EXPECT_EQ(offered(connection), keys_);
}

TEST_F(ThreeKeys, NoFurtherKeyOnceThePublicKeyMethodIsGone) {
    // One reply is enough: the refusal no longer lists publickey, so a second offer would be
    // pointless and would also run past the script.
    ScriptedConnection connection({reply_of(OfferResult::refused, {"password"})});
    AgentOutcome expected;
    expected.agent_key_rejected = true;
    expected.method_set = MethodSet{"password"};
    EXPECT_EQ(outcome_of(authenticate(connection, agent_.location())), expected);
    EXPECT_EQ(offered(connection).size(), 1u);
}

TEST_F(ThreeKeys, SkippedRsaKeysLeaveTheMethodSetAbsent) {
    ScriptedConnection connection({reply_of(OfferResult::rsa_sha2_unavailable),
                                   reply_of(OfferResult::rsa_sha2_unavailable),
                                   reply_of(OfferResult::rsa_sha2_unavailable)});
    // agent_key_rejected and method_set keep their defaults, because no key was refused by the
    // server. A caller can thus tell this apart from a server that turned the keys down.
    AgentOutcome expected;
    expected.rsa_sha2_unavailable = true;
    EXPECT_EQ(outcome_of(authenticate(connection, agent_.location())), expected);
}

// A lost connection gives an error instead of an outcome, and the two remaining keys are not
// offered.
TEST_F(ThreeKeys, LostConnectionEndsEverything) {
    ScriptedConnection connection({reply_of(OfferResult::connection_lost)});
    const auto result = authenticate(connection, agent_.location());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AgentAuthErrorKind::ssh);
    EXPECT_EQ(connection.offered.size(), 1u);
}

TEST_F(ThreeKeys, StackWithoutAnAgentSocketIsAnSshError) {
    ScriptedConnection connection({});
    connection.refuse_agent_socket = true;
    const auto result = authenticate(connection, agent_.location());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AgentAuthErrorKind::ssh);
    // The text from use_agent_socket must reach the caller unchanged.
    EXPECT_EQ(result.error().detail, "no agent for this session");
}

TEST(AgentAuthenticate, KeyAndItsCertificateAreOfferedOnce) {
    AgentProcess agent;
    const auto key = testing::make_key(agent.folder(), "certified", "ed25519");
    testing::certify(key);
    agent.add(key);
    // The refusal still allows publickey, so the method set does not hold back a second offer.
    // Only treating the key and its certificate as one identity keeps the count at one.
    ScriptedConnection connection({reply_of(OfferResult::refused, {"publickey"})});
    AgentOutcome expected;
    expected.agent_key_rejected = true;
    expected.method_set = MethodSet{"publickey"};
    EXPECT_EQ(outcome_of(authenticate(connection, agent.location())), expected);
    ASSERT_EQ(connection.offered.size(), 1u);
    EXPECT_EQ(testing::base64(connection.offered[0]), key.base64());
}

TEST(AgentAuthenticate, SessionBindingGoesFirstAndItsAnswerChangesNothing) {
    const SessionBinding binding{Bytes{1, 2}, Bytes(32, 3), Bytes{4}, false};
    for (const std::uint8_t answer : {message::success, message::failure}) {
        // The fake agent's replies are used in order: the first answers the binding, the second is
        // an identity list with a count of 0. Whether the binding succeeds or fails, the listing
        // must follow and the outcome must be the same.
        testing::FakeAgent fake(
            {testing::framed(Bytes{answer}), testing::framed(Bytes{12, 0, 0, 0, 0})});
        ScriptedConnection connection({});
        connection.binding = binding;
        AgentOutcome expected;
        expected.agent_empty = true;
        EXPECT_EQ(outcome_of(authenticate(connection, fake.location())), expected);
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], encode_session_bind(binding));
        EXPECT_EQ(requests[1], encode_request_identities());
    }
}

TEST(AgentAuthenticate, WithoutBindingDataNoBindingIsSent) {
    testing::FakeAgent fake({testing::framed(Bytes{12, 0, 0, 0, 0})});
    ScriptedConnection connection({});
    (void)authenticate(connection, fake.location());
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], encode_request_identities());
}

TEST(AgentAuthenticate, CanBeCancelledWhileTheAgentIsSilent) {
    testing::SilentAgent silent;
    ScriptedConnection connection({});
    // The test drives its own io_context instead of using run_task, because it has to step in and
    // cancel while the procedure is waiting.
    asio::io_context io;
    asio::cancellation_signal cancel;
    std::optional<AuthResult> result;
    asio::co_spawn(
        io, agent_authenticate(connection, "alice", silent.location()),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, AuthResult value) {
            result = std::move(value);
        }));
    // poll runs what is ready without blocking, which brings the procedure to its wait for the
    // silent agent. An empty result afterwards proves that it is waiting and has not already
    // failed.
    io.poll();
    ASSERT_FALSE(result.has_value());
    cancel.emit(asio::cancellation_type::terminal);
    // The time limit turns a cancellation that is ignored into a failed test instead of a hang.
    io.run_for(testing::deadlock_guard);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().kind, AgentAuthErrorKind::cancelled);
}

// An absent set means the server has not said what it accepts, so a method may be tried. An empty
// set is an answer and allows nothing.
TEST(MethodsAllow, AbsentSetAllowsEverything) {
    EXPECT_TRUE(methods_allow(std::nullopt, "publickey"));
    EXPECT_TRUE(methods_allow(MethodSet{"password", "publickey"}, "publickey"));
    EXPECT_FALSE(methods_allow(MethodSet{"password"}, "publickey"));
    EXPECT_FALSE(methods_allow(MethodSet{}, "publickey"));
}

}  // namespace
}  // namespace talvik::agent

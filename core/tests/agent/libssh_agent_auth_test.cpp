// Agent authentication end to end: libssh as the SSH stack, talking to the agent only through
// the filtering proxy, against a real sshd and a real ssh-agent.

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <memory>

#include "agent/agent_authenticate.hpp"
#include "agent/protocol/wire.hpp"
#include "agent_test_support.hpp"
#include "support/run_program.hpp"
#include "support/ssh_test_server.hpp"
#include "support/sshd_fixture.hpp"

// libssh 0.10 loses one buffer of its own (the previous identity list) each time
// ssh_userauth_agent is called again on a session, which agent authentication does once per
// identity. The leak is the library's and bounded by the number of identities; only allocations
// made inside that call are excused. libssh is built without frame pointers, so the call is
// only seen in an allocation's stack with the slower, exact unwinder.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by name and matches the text after "leak:" against the
    // frames of a leaked allocation's stack. Leaks from elsewhere still fail the run.
    return "leak:ssh_userauth_agent\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace talvik::agent {
namespace {

using ::talvik::testing::SshdOptions;
using ::talvik::testing::SshdServer;
using ::talvik::testing::SshTestServer;
using ::talvik::testing::SshTestServerScript;
using testing::AgentProcess;
using testing::run_task;

// Disconnects before freeing, since ssh_free ends the life of the handle. unique_ptr does not call
// this for a null session.
struct SessionFree {
    void operator()(ssh_session session) const {
        ssh_disconnect(session);
        ssh_free(session);
    }
};
using Session = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree>;

// Plain ssh-rsa is left out, so libssh has no SHA-1 signature to fall back on when a server
// accepts nothing else for an RSA key.
constexpr const char* client_accepted_types =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256";

Session connect_to(const std::string& user, int port) {
    Session session(ssh_new());
    // libssh takes option values by address, so false needs a variable. It stops libssh from
    // reading the user's and the system's ssh configuration, which could otherwise change the
    // outcome from machine to machine.
    const bool no = false;
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
    // With both files empty, no host key records of the machine are read or changed. These tests
    // do not check the server's host key.
    ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, client_accepted_types);
    if (ssh_connect(session.get()) != SSH_OK) {
        ADD_FAILURE() << "connect: " << ssh_get_error(session.get());
        // The failure is already recorded and the handle is freed by its owner. Callers must test
        // for null before going on.
        return nullptr;
    }
    // Reads the server's extension information (server-sig-algs) before the first request.
    EXPECT_EQ(ssh_service_request(session.get(), "ssh-userauth"), SSH_OK);
    return session;
}

// Turns libssh's bit mask into names in a fixed order, so that outcomes can be compared with ==.
// Bits for other methods are dropped: public key plus host-based gives just "publickey".
MethodSet methods_of(int bits) {
    MethodSet methods;
    if (bits & SSH_AUTH_METHOD_PUBLICKEY) methods.push_back("publickey");
    if (bits & SSH_AUTH_METHOD_PASSWORD) methods.push_back("password");
    if (bits & SSH_AUTH_METHOD_INTERACTIVE) methods.push_back("keyboard-interactive");
    return methods;
}

// The session's side, on blocking libssh (the tests need no event loop around it).
class LibsshConnection : public AgentAuthConnection {
  public:
    // Borrows the session. The caller's Session owns it and must outlive this object.
    explicit LibsshConnection(ssh_session session) : session_(session) {}

    std::optional<SessionBinding> session_binding() override { return std::nullopt; }

    Result<void, std::string> use_agent_socket(OwnedFd agent) override {
        // The descriptor still belongs to agent while this can fail. It is released only after
        // libssh has taken it, so it never has two owners or none.
        if (ssh_set_agent_socket(session_, agent.get()) != SSH_OK) {
            return fail(std::string(ssh_get_error(session_)));
        }
        // libssh closes it with the session.
        agent.release();
        return {};
    }

    // The identity is not passed to libssh, which asks its agent for the list itself. Since that
    // agent is the proxy, what the proxy currently offers decides which key is tried. The call
    // blocks the thread, and the result is derived from the return code, the connection state and
    // the error text, in that order.
    asio::awaitable<OfferReply> offer(const Identity&, const std::string& user,
                                      const std::function<void()>&) override {
        const int rc = ssh_userauth_agent(session_, user.c_str());
        // Copied at once because libssh returns a pointer into the session, whose text later calls
        // may overwrite.
        const std::string error = ssh_get_error(session_);
        if (rc == SSH_AUTH_SUCCESS) co_return OfferReply{OfferResult::accepted, {}, {}};
        // Tested before the remaining codes, so that a dropped connection is not reported as a
        // refused key or a general failure.
        if (!ssh_is_connected(session_))
            co_return OfferReply{OfferResult::connection_lost, {}, error};
        // The reason is recognised by the option name in libssh's message. This has to come before
        // the denied case, or a key skipped for want of a SHA-2 algorithm would count as refused
        // by the server.
        if (error.find("PUBLICKEY_ACCEPTED_TYPES") != std::string::npos) {
            co_return OfferReply{OfferResult::rsa_sha2_unavailable, {}, error};
        }
        // Partial success is handled like a refusal: the login is not complete, and the methods
        // the server still allows are passed on.
        if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
            co_return OfferReply{
                OfferResult::refused, methods_of(ssh_userauth_list(session_, nullptr)), {}};
        }
        co_return OfferReply{OfferResult::failed, {}, error};
    }

  private:
    ssh_session session_;
};

// With an empty authorized list the server refuses any key. Returns null after recording the
// failure, so callers assert on the pointer.
std::unique_ptr<SshdServer> start_sshd(std::vector<std::string> authorized,
                                       std::vector<std::string> extra = {}) {
    SshdOptions options;
    options.authorized_keys = std::move(authorized);
    options.extra_config = std::move(extra);
    auto server = SshdServer::start(options);
    if (!server) {
        ADD_FAILURE() << server.error();
        return nullptr;
    }
    return std::move(*server);
}

// The connection is a local that the coroutine uses by reference. That holds because run_task
// returns only once the coroutine has finished.
Result<AgentAuthResult, AgentAuthError> authenticate(ssh_session session, const std::string& user,
                                                     AgentLocation location) {
    LibsshConnection connection(session);
    return run_task(agent_authenticate(connection, user, location));
}

// For tests in which the login must not succeed. Both an error and a successful login are recorded
// as failures, and a default outcome is returned so that the caller's comparison can still run.
AgentOutcome outcome_of(const Result<AgentAuthResult, AgentAuthError>& result) {
    if (!result) {
        ADD_FAILURE() << "error: " << result.error().detail;
        return {};
    }
    if (!std::holds_alternative<AgentOutcome>(*result)) {
        ADD_FAILURE() << "authenticated";
        return {};
    }
    return std::get<AgentOutcome>(*result);
}

std::unique_ptr<SshTestServer> start_test_server(std::string accepted_types,
                                                 std::vector<std::string> authorized) {
    SshTestServerScript script;
    script.pubkey_accepted_types = std::move(accepted_types);
    script.authorized_keys = std::move(authorized);
    auto server = SshTestServer::start(std::move(script));
    if (!server) {
        ADD_FAILURE() << server.error();
        return nullptr;
    }
    return std::move(*server);
}

TEST(LibsshAgentAuth, RefusedKeyFirstThenRsaSignsWithSha256) {
    AgentProcess agent;
    // Added first so that it is offered first. Only the RSA key is authorized, so the server has
    // to refuse this one before the login can go on.
    agent.add_new_key("ed25519");
    const auto rsa = agent.add_new_key("rsa");
    // This server lists, and accepts, rsa-sha2-256 but not rsa-sha2-512: only a SHA-256
    // signature logs in.
    auto server = start_test_server("ssh-ed25519,rsa-sha2-256", {rsa.public_line});
    ASSERT_TRUE(server);
    auto session = connect_to("tester", server->port());
    ASSERT_TRUE(session);
    const auto result = authenticate(session.get(), "tester", agent.location());
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_TRUE(std::holds_alternative<Authenticated>(*result));
    const auto attempts = server->record().auth_attempts;
    std::vector<std::string> keys_offered;
    for (const auto& attempt : attempts) {
        // An unsigned publickey request only asks whether the key would do. Counting just these
        // gives one entry per key offered, without the signed request that follows an accepted
        // one.
        if (attempt.method == "publickey" && !attempt.signed_request)
            keys_offered.push_back(attempt.key_type);
    }
    EXPECT_EQ(keys_offered, (std::vector<std::string>{"ssh-ed25519", "ssh-rsa"}));
    // Guards back() below, which is undefined on an empty list.
    ASSERT_FALSE(attempts.empty());
    EXPECT_TRUE(attempts.back().signed_request && attempts.back().accepted);
}

TEST(LibsshAgentAuth, ServerListingOnlySha1RsaSkipsTheRsaKey) {
    AgentProcess agent;
    const auto rsa = agent.add_new_key("rsa");
    auto server = start_test_server("ssh-rsa", {rsa.public_line});
    ASSERT_TRUE(server);
    auto session = connect_to("tester", server->port());
    ASSERT_TRUE(session);
    // The other fields keep their defaults, so the comparison also proves that the key is not
    // reported as rejected.
    AgentOutcome expected;
    expected.rsa_sha2_unavailable = true;
    EXPECT_EQ(outcome_of(authenticate(session.get(), "tester", agent.location())), expected);
    // Unsigned requests would be tolerated. What must not happen is a signature leaving for a
    // server that takes only SHA-1 from RSA keys.
    for (const auto& attempt : server->record().auth_attempts) {
        EXPECT_FALSE(attempt.signed_request) << "a signature went to the server";
    }
}

TEST(LibsshAgentAuth, EveryKeyRefused) {
    AgentProcess agent;
    agent.add_new_key("ecdsa");
    agent.add_new_key("ed25519");
    auto server = start_sshd({});
    ASSERT_TRUE(server);
    auto session = connect_to(server->user(), server->port());
    ASSERT_TRUE(session);
    AgentOutcome expected;
    expected.agent_key_rejected = true;
    // The method list comes from the server's own refusal, which names what may still be tried.
    expected.method_set = MethodSet{"publickey"};
    EXPECT_EQ(outcome_of(authenticate(session.get(), server->user(), agent.location())), expected);
}

TEST(LibsshAgentAuth, DeclinedConfirmationCountsAsRefusedAndTheConnectionStays) {
    AgentProcess agent;
    const auto key = agent.add_new_key("ed25519", /*confirm=*/true);
    // The key is authorized, so the server accepts the offer and the attempt fails only at the
    // signing step, inside the agent.
    auto server = start_sshd({key.public_line});
    ASSERT_TRUE(server);
    auto session = connect_to(server->user(), server->port());
    ASSERT_TRUE(session);
    AgentOutcome expected;
    // No method set is expected here, unlike in the test where the server itself refuses the keys.
    expected.agent_key_rejected = true;
    EXPECT_EQ(outcome_of(authenticate(session.get(), server->user(), agent.location())), expected);
    EXPECT_TRUE(ssh_is_connected(session.get()));
    EXPECT_EQ(server->log().find("Accepted publickey"), std::string::npos);
}

TEST(LibsshAgentAuth, CertificateIsOfferedAsItsPlainKey) {
    AgentProcess agent;
    const auto key = testing::make_key(agent.folder(), "certified", "ed25519");
    testing::certify(key);
    agent.add(key);
    // Leave only the certificate in the agent.
    const auto removed =
        ::talvik::testing::run_program({"env", "SSH_AUTH_SOCK=" + agent.socket().string(),
                                        "ssh-add", "-q", "-d", key.private_key.string() + ".pub"});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    // Only the plain key is authorized, so the login works only if the key is presented in that
    // form, while the signature comes from the certificate entry in the agent.
    auto server = start_sshd({key.public_line});
    ASSERT_TRUE(server);
    auto session = connect_to(server->user(), server->port());
    ASSERT_TRUE(session);
    const auto result = authenticate(session.get(), server->user(), agent.location());
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_TRUE(std::holds_alternative<Authenticated>(*result)) << server->log();
}

TEST(LibsshAgentAuth, HostileSignatureNeverReachesLibssh) {
    ::talvik::testing::TempFolder folder;
    // Made in a folder without loading it into any agent: the public half is needed for the server
    // and for the scripted list, the private half is never used.
    const auto key = testing::make_key(folder.path(), "listed", "ed25519");
    auto server = start_sshd({key.public_line});
    ASSERT_TRUE(server);
    // The fake agent lists the authorized key, then answers the signing request with a
    // signature of four gibibytes.
    const Bytes listed_key = testing::decode_base64(key.base64());
    // A list answer: type 12, a count of 1, the key blob and the comment "x".
    const Bytes answer =
        WireWriter().byte(12).u32(1).string(listed_key).string(std::string_view("x")).bytes();
    // The frame itself is honest: its length 9 covers the type byte 14, the four length bytes and
    // four zeros. Only the inner length of 4294967295 is false, so the check on the frame length
    // does not catch it and the reply has to be parsed.
    const Bytes huge_signature = {0, 0, 0, 9, 14, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
    testing::FakeAgent fake({testing::framed(answer), huge_signature});
    auto session = connect_to(server->user(), server->port());
    ASSERT_TRUE(session);
    AgentOutcome expected;
    expected.agent_key_rejected = true;
    EXPECT_EQ(outcome_of(authenticate(session.get(), server->user(), fake.location())), expected);
    // One request for the list and one for the signature. This proves that the signing request
    // really reached the fake agent and that the refusal came from its reply.
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_TRUE(ssh_is_connected(session.get()));
}

}  // namespace
}  // namespace talvik::agent

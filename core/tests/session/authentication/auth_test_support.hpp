#pragma once

// Shared pieces of the authentication tests: a test server for one user, a session run to a
// verdict, and the reading of that verdict.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/session_error.hpp"
#include "session/session_harness.hpp"
#include "support/ssh_test_server.hpp"

namespace talvik::session::testing {

inline const std::string auth_user = "carol";

inline std::unique_ptr<talvik::testing::SshTestServer> start_auth_server(
    talvik::testing::SshTestServerScript script) {
    script.user = auth_user;
    auto server = talvik::testing::SshTestServer::start(std::move(script));
    EXPECT_TRUE(server) << (server ? "" : server.error());
    return server ? std::move(*server) : nullptr;
}

inline model::HostProfile auth_profile(const talvik::testing::SshTestServer& server,
                                       model::AuthConfig auth) {
    return make_profile(server.host(), server.port(), auth_user, std::move(auth));
}

// How the authentication ended: connected, or the user message of the error it ended with.
struct AuthVerdict {
    bool connected = false;
    std::optional<std::string> failure;
};

// Runs the session until it is connected (then closes it) or has ended.
inline AuthVerdict run_to_verdict(SessionWatch& watch) {
    AuthVerdict verdict;
    EXPECT_TRUE(watch.wait_for([](const SessionWatch& w) {
        for (const auto& state : w.states()) {
            if (state.state == SessionState::connected) {
                return true;
            }
        }
        return w.ended();
    }));
    for (const auto& state : watch.states()) {
        verdict.connected = verdict.connected || state.state == SessionState::connected;
    }
    if (verdict.connected) {
        (void)close_ssh_session(watch.handle());
    }
    EXPECT_TRUE(watch.wait_until_ended());
    if (!verdict.connected) {
        verdict.failure = watch.final_reason();
    }
    return verdict;
}

inline std::string user_message(SessionErrorKind kind) {
    return session_error_user_message(SessionError(kind));
}

// The secret prompts (every prompt but host-key questions), in order.
inline std::vector<SessionPrompt> secret_prompts(const SessionWatch& watch) {
    std::vector<SessionPrompt> found;
    for (auto& prompt : watch.prompts()) {
        if (prompt.kind != PromptKind::host_key) {
            found.push_back(prompt);
        }
    }
    return found;
}

}  // namespace talvik::session::testing

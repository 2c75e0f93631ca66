#include "agent/agent_authenticate.hpp"

#include <algorithm>
#include <asio/cancellation_type.hpp>
#include <asio/this_coro.hpp>

#include "agent/agent_client.hpp"
#include "agent/identity_proxy.hpp"
#include "runtime/timeout.hpp"

namespace talvik::agent {
namespace {

AgentAuthError cancelled() {
    return AgentAuthError{AgentAuthErrorKind::cancelled, {}};
}

AgentOutcome unavailable() {
    AgentOutcome outcome;
    outcome.agent_unavailable = true;
    return outcome;
}

// An agent may list one key twice, typically a key and its certificate, which are offered as
// the same plain key. A second offer of a key the server has just refused only uses up one of
// the server's limited attempts, so each key is offered once, at its first place.
std::vector<Identity> without_repeated_keys(std::vector<Identity> identities) {
    std::vector<Identity> kept;
    for (auto& identity : identities) {
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const Identity& earlier) {
            return earlier.key_blob == identity.key_blob;
        });
        if (!seen) {
            kept.push_back(std::move(identity));
        }
    }
    return kept;
}

// Read straight from the coroutine's state: awaiting a nested coroutine after a cancellation
// throws instead.
bool is_cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

bool methods_allow(const std::optional<MethodSet>& methods, std::string_view method) {
    return !methods || std::find(methods->begin(), methods->end(), method) != methods->end();
}

asio::awaitable<Result<AgentAuthResult, AgentAuthError>> agent_authenticate(
    AgentAuthConnection& connection, std::string user, std::optional<AgentLocation> location,
    std::chrono::steady_clock::duration answer_limit) {
    auto opened = co_await runtime::with_timeout(open_agent(std::move(location)), answer_limit);
    if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
        co_return fail(cancelled());
    }
    if (!opened || !*opened) {
        co_return unavailable();
    }
    AgentClient client(std::move(**opened));

    if (auto binding = connection.session_binding()) {
        // Whether the agent accepts the binding changes nothing that follows; one that does not
        // answer it will not answer anything else either.
        auto bound = co_await runtime::with_timeout(client.bind_session(*binding), answer_limit);
        if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
            co_return fail(cancelled());
        }
        if (!bound) {
            co_return unavailable();
        }
    }

    auto listed = co_await runtime::with_timeout(client.request_identities(), answer_limit);
    if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
        co_return fail(cancelled());
    }
    if (!listed || !*listed) {
        co_return unavailable();
    }
    if ((*listed)->empty()) {
        AgentOutcome outcome;
        outcome.agent_empty = true;
        co_return outcome;
    }
    const auto identities = without_repeated_keys(std::move(**listed));

    auto proxy = IdentityProxy::start(std::move(client.connection()), answer_limit);
    if (!proxy) {
        // Without a socket pair or a thread the stack cannot reach the agent.
        co_return unavailable();
    }
    if (auto handed = connection.use_agent_socket((*proxy)->take_stack_end()); !handed) {
        co_return fail(AgentAuthError{AgentAuthErrorKind::ssh, std::move(handed).error()});
    }

    IdentityProxy& filter = **proxy;
    const std::function<void()> interrupt_agent = [&filter] { filter.abandon(); };
    AgentOutcome outcome;
    for (const auto& identity : identities) {
        if (!methods_allow(outcome.method_set, "publickey")) {
            continue;
        }
        filter.offer(identity);
        OfferReply reply = co_await connection.offer(identity, user, interrupt_agent);
        switch (reply.result) {
            case OfferResult::accepted:
                co_return Authenticated{};
            case OfferResult::refused:
                outcome.agent_key_rejected = true;
                outcome.method_set = std::move(reply.methods);
                break;
            case OfferResult::rsa_sha2_unavailable:
                outcome.rsa_sha2_unavailable = true;
                break;
            case OfferResult::failed:
                outcome.agent_key_rejected = true;
                break;
            case OfferResult::connection_lost:
                if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
                    co_return fail(cancelled());
                }
                co_return fail(AgentAuthError{AgentAuthErrorKind::ssh, std::move(reply.detail)});
        }
        if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
            co_return fail(cancelled());
        }
    }
    co_return outcome;
}

}  // namespace talvik::agent

/*
 * Runs one SSH session from the TCP connection to the end of the terminal. Three stages follow
 * each other, connecting with the handshake, authenticating and opening the shell, and each is
 * raced against the close signal, so that a silent server cannot keep a closing session waiting. A
 * stage passes on what it has produced or ends the session with its error. State events mark the
 * progress, and once the shell is open the terminal pump takes over until it finishes.
 */
#include "session/connect_ssh.hpp"

#include <asio/this_coro.hpp>
#include <memory>
#include <utility>

#include "runtime/race.hpp"
#include "session/authentication/ssh_authenticate.hpp"
#include "session/connection/ssh_connection.hpp"
#include "session/host_keys/host_key_verification.hpp"
#include "session/terminal/terminal_channel.hpp"
#include "session/terminal/terminal_pump.hpp"

namespace talvik::session {
namespace {

using Outcome = Result<void, SessionError>;
using ConnectionOutcome = Result<std::unique_ptr<SshConnection>, SessionError>;
using ChannelOutcome = Result<std::unique_ptr<TerminalChannel>, SessionError>;

// The profile and the handler are held by reference across the suspensions, so the caller must
// keep both alive until the result is there. If the handshake fails, the connection is destroyed
// on return and only the error goes out.
asio::awaitable<ConnectionOutcome> establish(asio::any_io_executor executor, ClientConfig config,
                                             const model::HostProfile& profile,
                                             SshClientHandler& handler) {
    auto opened = co_await SshConnection::open_tcp(executor, config, profile.host, profile.port,
                                                   profile.username);
    if (!opened) {
        co_return opened;
    }
    auto handshake = co_await (*opened)->handshake(handler);
    if (!handshake) {
        co_return fail(std::move(handshake).error());
    }
    co_return opened;
}

// The session channel with its pseudo-terminal and shell requested.
asio::awaitable<ChannelOutcome> open_shell(SshConnection& connection) {
    auto opened = co_await TerminalChannel::open(connection);
    if (!opened) {
        co_return opened;
    }
    if (auto started = co_await (*opened)->start_shell(connection); !started) {
        co_return fail(std::move(started).error());
    }
    co_return opened;
}

// A close by the user is not a failure: the pending prompts are cancelled, the disconnected state
// carries the reason "cancelled", and the caller receives success.
asio::awaitable<Outcome> end_cancelled(SessionInputs& inputs) {
    inputs.prompts->cancel_pending_prompts();
    co_await send_state(inputs.events, SessionState::disconnected, std::string("cancelled"));
    co_return Outcome{};
}

}  // namespace

ClientConfig client_config_for(const model::HostProfile& profile,
                               const std::optional<std::chrono::milliseconds>& keepalive_override) {
    ClientConfig config;
    // An override wins whenever it is present, even if it is zero. Otherwise the profile's seconds
    // are converted: 30 becomes 30000 ms.
    config.keepalive_interval = keepalive_override
                                    ? *keepalive_override
                                    : std::chrono::milliseconds(std::chrono::seconds(
                                          static_cast<long long>(profile.keepalive_secs)));
    return config;
}

// `inputs` is used by reference up to the end, so it must outlive the session.
asio::awaitable<Result<void, SessionError>> connect_ssh(SessionInputs& inputs) {
    const auto executor = co_await asio::this_coro::executor;
    const model::HostProfile& profile = inputs.profile;
    co_await send_state(inputs.events, SessionState::connecting);

    const ClientConfig config = client_config_for(profile, inputs.keepalive_override);
    // Declared before the connection, so it is destroyed after the connection whose handshake used
    // it.
    SshClientHandler handler{profile.host, inputs.known_hosts_path, inputs.prompts, inputs.events,
                             profile.port, inputs.blocking_executor};

    // An asio awaitable does not start until it is awaited, so nothing is sent before race() runs
    // both.
    auto connecting = establish(executor, config, profile, handler);
    auto closing = watch_close(inputs.close);
    auto connected = co_await runtime::race(std::move(connecting), std::move(closing));
    // `first` is the index of the awaitable that finished first; 1 is the close watch, the second
    // argument. Only past this test may slot 0 be read, as it is dereferenced without a check.
    if (connected.first == 1) {
        co_return co_await end_cancelled(inputs);
    }
    auto& established = *std::get<0>(connected.results);
    if (!established) {
        co_return fail(std::move(established).error());
    }
    // Taken out of the race result, so that this function owns the connection for the rest of the
    // session.
    std::unique_ptr<SshConnection> connection = std::move(*established);

    co_await send_state(inputs.events, SessionState::authenticating);
    // Holds references only, so copying it into the coroutines is cheap, but the connection and
    // the inputs must stay in place while they run.
    AuthContext context{*connection, profile, *inputs.prompts, inputs.events, inputs.credentials};
    auto authenticating = ssh_authenticate(context);
    // The earlier watch was consumed by its race, so every stage needs a new one.
    auto closing_again = watch_close(inputs.close);
    auto authenticated =
        co_await runtime::race(std::move(authenticating), std::move(closing_again));
    if (authenticated.first == 1) {
        co_return co_await end_cancelled(inputs);
    }
    if (auto& result = *std::get<0>(authenticated.results); !result) {
        co_return fail(std::move(result).error());
    }

    // A server that never answers here must not hold the session either: the close is watched.
    auto opening = open_shell(*connection);
    auto closing_once_more = watch_close(inputs.close);
    auto opened = co_await runtime::race(std::move(opening), std::move(closing_once_more));
    if (opened.first == 1) {
        co_return co_await end_cancelled(inputs);
    }
    auto& shell = *std::get<0>(opened.results);
    if (!shell) {
        co_return fail(std::move(shell).error());
    }
    std::unique_ptr<TerminalChannel> channel = std::move(*shell);
    // Announced only now that the shell has started, not straight after the authentication.
    co_await send_state(inputs.events, SessionState::connected);

    // The pump borrows the connection and the channel, which stay owned here. It is also given the
    // close signal, so no race is needed around run_terminal.
    TerminalPump pump{*connection,
                      *channel,
                      inputs.events,
                      inputs.commands,
                      inputs.close,
                      *inputs.prompts,
                      config.keepalive_interval,
                      config.keepalive_max};
    auto ended = co_await run_terminal(pump);
    // The channel goes before the connection it belongs to.
    channel.reset();
    co_return ended;
}

}  // namespace talvik::session

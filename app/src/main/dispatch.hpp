#pragma once

// The command table: the 22 commands the page can call, how each takes its arguments, and the
// one answer each call gets.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "args.hpp"
#include "outcome.hpp"
#include "ports.hpp"
#include "rdp_commands.hpp"

namespace talvik::shell {

// One call as the table sees it, with the framework's parts behind plain functions.
struct CallContext {
    CallArgs args;
    // Takes the channel the page passed under a key; the failure is the reason alone.
    std::function<Result<std::unique_ptr<OutputChannel>, std::string>(std::string_view key)>
        take_channel;
    std::shared_ptr<EventSink> events;
    // The managed state, or null before the setup hook has registered it.
    std::function<std::shared_ptr<AppState>()> state;
    MstscLauncher launch_mstsc;
};

// True when `name` is one of the table's commands, compared exactly.
bool is_command(std::string_view name);

// The commands that feed a running session (keys, sizes, pointer, clipboard): they must reach
// their session in the order the page invoked them.
bool is_session_input(std::string_view name);

// Takes the arguments in table order, stopping at the first that fails, then runs the body.
asio::awaitable<CommandOutcome> run_command(CallContext call);

// Runs `call` on `pool` and hands its outcome to `done`. Session input starts on the state's
// session_input strand instead, so that calls made one after the other are taken in that order.
void spawn_command(CallContext call, asio::any_io_executor pool,
                   std::move_only_function<void(CommandOutcome)> done);

// "state not managed for field `state` on command `<name>`. ..."
std::string state_not_managed_text(std::string_view command);

}  // namespace talvik::shell

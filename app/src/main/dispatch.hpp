#pragma once

// The command table: the 22 commands the page can call, how each takes its arguments, and the
// one answer each call gets.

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

// Takes the arguments in table order, stopping at the first that fails, then runs the body.
asio::awaitable<CommandOutcome> run_command(CallContext call);

// "state not managed for field `state` on command `<name>`. ..."
std::string state_not_managed_text(std::string_view command);

}  // namespace talvik::shell

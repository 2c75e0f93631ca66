/*
 * Decodes a call's body, wraps it in a Command and routes it by whether the name contains a colon.
 * Bodies that don't decode are rejected before a Command exists. Handlers report whether they know
 * the name, and the run functions turn false into a "not found" rejection.
 */
#include "framework/dispatch.hpp"

#include <utility>

#include "common/base64.hpp"
#include "framework/app_core.hpp"
#include "framework/call_body.hpp"
#include "framework/command.hpp"

namespace talvik::framework::detail {

namespace {

constexpr std::string_view invalid_body = "invalid command body";

// Runs a handler that may throw: a throw before the call was answered rejects it.
template <class F>
bool guarded(const Responder& responder, F&& run) {
    try {
        // Returns true after a throw, so that the caller doesn't add a "not found" rejection.
        return run();
    } catch (...) {
        responder.reject("command failed with an exception");
        return true;
    }
}

void run_operation(const std::shared_ptr<AppCore>& core, Command& command, const Caller& caller) {
    const std::string& key = command.name();
    if (auto allowed = check_access(core->options().permissions, key, caller); !allowed) {
        command.reject(std::move(allowed.error()));
        return;
    }
    // Splits at the first colon: "clipboard:read_text" gives plugin "clipboard" and operation
    // "read_text". dispatch_call() has made sure there is a colon.
    const auto colon = key.find(':');
    auto plugin = core->find_plugin(std::string_view(key).substr(0, colon));
    const std::string_view operation = std::string_view(key).substr(colon + 1);
    const bool known =
        plugin && guarded(command.responder(), [&] { return plugin->handle(operation, command); });
    if (!known) {
        command.reject(key + " not found");
    }
}

void run_app_command(const std::shared_ptr<AppCore>& core, Command& command, const Caller& caller) {
    // Names without a colon skip the access check unless this option is on.
    if (core->options().permissions.check_app_commands) {
        if (auto allowed = check_access(core->options().permissions, command.name(), caller);
            !allowed) {
            command.reject(std::move(allowed.error()));
            return;
        }
    }
    const CommandHandler& handler = core->command_handler;
    // An empty handler counts as not knowing the command.
    const bool known = handler && guarded(command.responder(), [&] { return handler(command); });
    if (!known) {
        command.reject("Command " + command.name() + " not found");
    }
}

}  // namespace

void dispatch_call(const std::shared_ptr<AppCore>& core, IncomingCall call, Responder responder) {
    nlohmann::json args = nlohmann::json::object();
    std::optional<std::vector<std::uint8_t>> bytes;
    if (call.bytes) {
        bytes = base64_decode(*call.bytes);
        if (!bytes) {
            responder.reject(std::string(invalid_body));
            return;
        }
    } else if (call.body) {
        auto parsed = parse_call_body(call.body->view());
        // Releases the JSON text as soon as it is parsed, before any handler runs.
        call.body.reset();
        // Valid JSON is not enough: an array such as [1, 2] is rejected too, so handlers get an
        // object.
        if (!parsed || !parsed->is_object()) {
            responder.reject(std::string(invalid_body));
            return;
        }
        args = std::move(*parsed);
    }
    // The name is moved out of the call here, so the routing below reads it from the command.
    Command command(std::move(call.name), std::move(args), std::move(bytes), responder,
                    AppHandle(core), call.generation);
    if (command.name().find(':') != std::string::npos) {
        run_operation(core, command, call.caller);
    } else {
        run_app_command(core, command, call.caller);
    }
}

}  // namespace talvik::framework::detail

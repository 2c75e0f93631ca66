#include "dispatch.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "host_commands.hpp"
#include "model/json_forms.hpp"
#include "rdp/session/rdp_input_event.hpp"
#include "session/record_json.hpp"
#include "ssh_commands.hpp"

namespace talvik::shell {

namespace {

constexpr std::array<std::string_view, 22> command_names = {
    "list_hosts",
    "delete_host",
    "preview_ssh_config_import",
    "confirm_ssh_config_import",
    "session_connect",
    "session_write",
    "session_resize",
    "session_disconnect",
    "session_respond_host_key",
    "session_respond_auth",
    "rdp_connect",
    "upsert_host",
    "rdp_disconnect",
    "rdp_input",
    "rdp_resize",
    "rdp_clipboard_write",
    "rdp_send_cad",
    "rdp_respond_cert",
    "rdp_respond_auth",
    "rdp_launch_mstsc",
    "get_settings",
    "update_settings",
};

// Reads a record argument with one of the model's readers; its message is the reason.
template <class Reader>
auto read_record(const CallArgs& call, std::string_view key, Reader&& reader)
    -> Result<typename decltype(reader(std::declval<const json::Value&>()))::value_type,
              std::string> {
    auto value = required_arg(call, key);
    if (!value) {
        return fail(std::move(value.error()));
    }
    auto record = reader(**value);
    if (!record) {
        return fail(invalid_args_text(call.command, key, record.error().message));
    }
    return std::move(*record);
}

Result<std::unique_ptr<OutputChannel>, std::string> take_channel(CallContext& call,
                                                                 std::string_view key) {
    if (call.args.bytes_body) {
        // Reported as any other argument of a bytes body.
        auto missing = required_arg(call.args, key);
        return fail(std::move(missing.error()));
    }
    auto channel = call.take_channel(key);
    if (!channel) {
        return fail(invalid_args_text(call.args.command, key, channel.error()));
    }
    return std::move(*channel);
}

Result<std::shared_ptr<AppState>, std::string> take_state(CallContext& call) {
    auto state = call.state ? call.state() : nullptr;
    if (!state) {
        return fail(state_not_managed_text(call.args.command));
    }
    return state;
}

SecretString take_secret(std::string& text) {
    return SecretString::take(text);
}

// The argument readers of every command, in table order; each returns the outcome of the body.
#define TRY_ARG(name, expr)                      \
    auto name = (expr);                          \
    if (!name) {                                 \
        co_return fail(std::move(name.error())); \
    }

asio::awaitable<CommandOutcome> run_host_command(CallContext& call) {
    const CallArgs& a = call.args;
    const std::string& n = a.command;
    if (n == "list_hosts") {
        TRY_ARG(state, take_state(call));
        co_return list_hosts(**state);
    }
    if (n == "delete_host") {
        TRY_ARG(id, read_text_arg(a, "id"));
        TRY_ARG(state, take_state(call));
        co_return co_await delete_host(**state, std::move(*id));
    }
    if (n == "preview_ssh_config_import") {
        TRY_ARG(path, read_optional_text_arg(a, "path"));
        TRY_ARG(state, take_state(call));
        co_return preview_ssh_config_import(**state, std::move(*path));
    }
    if (n == "confirm_ssh_config_import") {
        TRY_ARG(profiles, read_record(a, "profiles", model::read_host_list));
        TRY_ARG(state, take_state(call));
        co_return co_await confirm_ssh_config_import(**state, std::move(*profiles));
    }
    if (n == "upsert_host") {
        TRY_ARG(profile, read_record(a, "profile", model::read_host_profile));
        TRY_ARG(secret, read_optional_text_arg(a, "secret"));
        TRY_ARG(state, take_state(call));
        std::optional<SecretString> kept;
        if (*secret) {
            kept = take_secret(**secret);
        }
        co_return co_await upsert_host(**state, std::move(*profile), std::move(kept));
    }
    if (n == "get_settings") {
        TRY_ARG(state, take_state(call));
        co_return get_settings(**state);
    }
    TRY_ARG(settings, read_record(a, "settings", model::read_settings));
    TRY_ARG(state, take_state(call));
    co_return update_settings(**state, *settings);
}

asio::awaitable<CommandOutcome> run_ssh_command(CallContext& call) {
    const CallArgs& a = call.args;
    const std::string& n = a.command;
    if (n == "session_connect") {
        TRY_ARG(request, read_record(a, "request", model::read_connect_request));
        TRY_ARG(channel, take_channel(call, "channel"));
        TRY_ARG(state, take_state(call));
        co_return co_await session_connect(std::move(*state), std::move(*request),
                                           std::move(*channel), call.events);
    }
    TRY_ARG(id, read_text_arg(a, "sessionId"));
    if (n == "session_write") {
        TRY_ARG(data, read_bytes_arg(a, "data"));
        TRY_ARG(state, take_state(call));
        co_return co_await session_write(**state, std::move(*id), std::move(*data));
    }
    if (n == "session_resize") {
        TRY_ARG(cols, read_u32_arg(a, "cols"));
        TRY_ARG(rows, read_u32_arg(a, "rows"));
        TRY_ARG(state, take_state(call));
        co_return co_await session_resize(**state, std::move(*id), *cols, *rows);
    }
    if (n == "session_disconnect") {
        TRY_ARG(state, take_state(call));
        co_return co_await session_disconnect(**state, std::move(*id));
    }
    TRY_ARG(prompt_id, read_text_arg(a, "promptId"));
    if (n == "session_respond_host_key") {
        TRY_ARG(accept, read_bool_arg(a, "accept"));
        TRY_ARG(state, take_state(call));
        co_return co_await session_respond_host_key(**state, std::move(*id), std::move(*prompt_id),
                                                    *accept);
    }
    TRY_ARG(secret, read_text_arg(a, "secret"));
    SecretString kept = take_secret(*secret);
    TRY_ARG(remember, read_bool_arg(a, "remember"));
    std::optional<session::PromptKind> kind;
    if (const json::Value* given = a.bytes_body ? nullptr : find_arg(a.body, "kind")) {
        auto read = session::read_prompt_kind_argument(*given);
        if (!read) {
            co_return fail(invalid_args_text(n, "kind", read.error().message));
        }
        kind = *read;
    }
    TRY_ARG(state, take_state(call));
    co_return co_await session_respond_auth(**state, std::move(*id), std::move(*prompt_id),
                                            std::move(kept), *remember, kind);
}

Result<rdp::RdpInputEvent, model::JsonReadError> read_input(const json::Value& value) {
    auto event = rdp::read_rdp_input_event(value);
    if (!event) {
        return fail(model::JsonReadError{event.error().message});
    }
    return std::move(*event);
}

asio::awaitable<CommandOutcome> run_rdp_command(CallContext& call) {
    const CallArgs& a = call.args;
    const std::string& n = a.command;
    if (n == "rdp_connect") {
        TRY_ARG(request, read_record(a, "request", model::read_connect_request));
        TRY_ARG(channel, take_channel(call, "channel"));
        TRY_ARG(state, take_state(call));
        co_return co_await rdp_connect(std::move(*state), std::move(*request), std::move(*channel),
                                       call.events);
    }
    if (n == "rdp_launch_mstsc") {
        TRY_ARG(profile, read_record(a, "profile", model::read_host_profile));
        co_return rdp_launch_mstsc(*profile, call.launch_mstsc);
    }
    TRY_ARG(id, read_text_arg(a, "sessionId"));
    rdp::RdpCommand command;
    if (n == "rdp_disconnect") {
        TRY_ARG(state, take_state(call));
        co_return co_await rdp_disconnect(**state, std::move(*id));
    } else if (n == "rdp_input") {
        TRY_ARG(event, read_record(a, "event", read_input));
        command.value = rdp::RdpCommand::Input{std::move(*event)};
    } else if (n == "rdp_resize") {
        TRY_ARG(width, read_u16_arg(a, "width"));
        TRY_ARG(height, read_u16_arg(a, "height"));
        command.value = rdp::RdpCommand::Resize{*width, *height};
    } else if (n == "rdp_clipboard_write") {
        TRY_ARG(text, read_text_arg(a, "text"));
        command.value = rdp::RdpCommand::ClipboardWrite{std::move(*text)};
    } else if (n == "rdp_send_cad") {
        command.value = rdp::RdpCommand::SendCtrlAltDel{};
    } else if (n == "rdp_respond_cert") {
        TRY_ARG(accept, read_bool_arg(a, "accept"));
        command.value = rdp::RdpCommand::RespondCertificate{*accept};
    } else {
        TRY_ARG(secret, read_text_arg(a, "secret"));
        SecretString kept = take_secret(*secret);
        TRY_ARG(remember, read_bool_arg(a, "remember"));
        command.value = rdp::RdpCommand::RespondAuth{*remember, std::move(kept)};
    }
    TRY_ARG(state, take_state(call));
    co_return co_await rdp_send_command(**state, std::move(*id), std::move(command));
}

#undef TRY_ARG

}  // namespace

bool is_command(std::string_view name) {
    return std::ranges::find(command_names, name) != command_names.end();
}

bool is_session_input(std::string_view name) {
    static constexpr std::array<std::string_view, 6> names = {
        "session_write", "session_resize",      "rdp_input",
        "rdp_resize",    "rdp_clipboard_write", "rdp_send_cad",
    };
    return std::ranges::find(names, name) != names.end();
}

std::string state_not_managed_text(std::string_view command) {
    std::string text = "state not managed for field `state` on command `";
    text.append(command).append("`. You must call `.manage()` before using this command");
    return text;
}

namespace {

// Wipes a call's argument tree when the call is done with it, however it ends (a coroutine
// destroyed before its end included): the tree may hold a password or an answer.
class WipeArguments {
  public:
    explicit WipeArguments(json::Value& body) : body_(body) {}
    WipeArguments(const WipeArguments&) = delete;
    WipeArguments& operator=(const WipeArguments&) = delete;
    ~WipeArguments() { body_.wipe(); }

  private:
    json::Value& body_;
};

}  // namespace

asio::awaitable<CommandOutcome> run_command(CallContext call) {
    const WipeArguments wipe(call.args.body);
    const std::string_view name = call.args.command;
    if (!is_command(name)) {
        std::string text = "Command ";
        text.append(name).append(" not found");
        co_return fail(std::move(text));
    }
    if (name.starts_with("session_")) {
        co_return co_await run_ssh_command(call);
    }
    if (name.starts_with("rdp_")) {
        co_return co_await run_rdp_command(call);
    }
    co_return co_await run_host_command(call);
}

namespace {

asio::awaitable<void> run_and_hand_over(CallContext call,
                                        std::move_only_function<void(CommandOutcome)> done) {
    auto outcome = co_await run_command(std::move(call));
    done(std::move(outcome));
}

}  // namespace

void spawn_command(CallContext call, asio::any_io_executor pool,
                   std::move_only_function<void(CommandOutcome)> done) {
    asio::any_io_executor where = std::move(pool);
    if (is_session_input(call.args.command)) {
        if (auto state = call.state ? call.state() : nullptr) {
            where = state->session_input;
        }
    }
    asio::co_spawn(where, run_and_hand_over(std::move(call), std::move(done)), asio::detached);
}

}  // namespace talvik::shell

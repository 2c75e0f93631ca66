#include "dispatch.hpp"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "host_commands.hpp"
#include "model/records/json_forms.hpp"
#include "rdp/session/input/rdp_input_event.hpp"
#include "session/record_json.hpp"
#include "ssh_commands.hpp"

namespace talvik::shell {

namespace {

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

// One reader of each command's arguments, which then runs the command; each returns the outcome
// of the body. Arguments are read in a fixed order, so the first one missing is the one named.
#define TRY_ARG(name, expr)                      \
    auto name = (expr);                          \
    if (!name) {                                 \
        co_return fail(std::move(name.error())); \
    }

using CommandRunner = asio::awaitable<CommandOutcome> (*)(CallContext&);

// --- hosts and settings

asio::awaitable<CommandOutcome> run_list_hosts(CallContext& call) {
    TRY_ARG(state, take_state(call));
    co_return list_hosts(**state);
}

asio::awaitable<CommandOutcome> run_delete_host(CallContext& call) {
    TRY_ARG(id, read_text_arg(call.args, "id"));
    TRY_ARG(state, take_state(call));
    co_return co_await delete_host(**state, std::move(*id));
}

asio::awaitable<CommandOutcome> run_preview_ssh_config_import(CallContext& call) {
    TRY_ARG(path, read_optional_text_arg(call.args, "path"));
    TRY_ARG(state, take_state(call));
    co_return preview_ssh_config_import(**state, std::move(*path));
}

asio::awaitable<CommandOutcome> run_confirm_ssh_config_import(CallContext& call) {
    TRY_ARG(profiles, read_record(call.args, "profiles", model::read_host_list));
    TRY_ARG(state, take_state(call));
    co_return co_await confirm_ssh_config_import(**state, std::move(*profiles));
}

asio::awaitable<CommandOutcome> run_upsert_host(CallContext& call) {
    TRY_ARG(profile, read_record(call.args, "profile", model::read_host_profile));
    TRY_ARG(secret, read_optional_text_arg(call.args, "secret"));
    TRY_ARG(state, take_state(call));
    std::optional<SecretString> kept;
    if (*secret) {
        kept = take_secret(**secret);
    }
    co_return co_await upsert_host(**state, std::move(*profile), std::move(kept));
}

asio::awaitable<CommandOutcome> run_get_settings(CallContext& call) {
    TRY_ARG(state, take_state(call));
    co_return get_settings(**state);
}

asio::awaitable<CommandOutcome> run_update_settings(CallContext& call) {
    TRY_ARG(settings, read_record(call.args, "settings", model::read_settings));
    TRY_ARG(state, take_state(call));
    co_return update_settings(**state, *settings);
}

// --- SSH sessions

asio::awaitable<CommandOutcome> run_session_connect(CallContext& call) {
    TRY_ARG(request, read_record(call.args, "request", model::read_connect_request));
    TRY_ARG(channel, take_channel(call, "channel"));
    TRY_ARG(state, take_state(call));
    co_return co_await session_connect(std::move(*state), std::move(*request), std::move(*channel),
                                       call.events);
}

asio::awaitable<CommandOutcome> run_session_write(CallContext& call) {
    TRY_ARG(id, read_text_arg(call.args, "sessionId"));
    TRY_ARG(data, read_bytes_arg(call.args, "data"));
    TRY_ARG(state, take_state(call));
    co_return co_await session_write(**state, std::move(*id), std::move(*data));
}

asio::awaitable<CommandOutcome> run_session_resize(CallContext& call) {
    TRY_ARG(id, read_text_arg(call.args, "sessionId"));
    TRY_ARG(cols, read_u32_arg(call.args, "cols"));
    TRY_ARG(rows, read_u32_arg(call.args, "rows"));
    TRY_ARG(state, take_state(call));
    co_return co_await session_resize(**state, std::move(*id), *cols, *rows);
}

asio::awaitable<CommandOutcome> run_session_disconnect(CallContext& call) {
    TRY_ARG(id, read_text_arg(call.args, "sessionId"));
    TRY_ARG(state, take_state(call));
    co_return co_await session_disconnect(**state, std::move(*id));
}

asio::awaitable<CommandOutcome> run_session_respond_host_key(CallContext& call) {
    TRY_ARG(id, read_text_arg(call.args, "sessionId"));
    TRY_ARG(prompt_id, read_text_arg(call.args, "promptId"));
    TRY_ARG(accept, read_bool_arg(call.args, "accept"));
    TRY_ARG(state, take_state(call));
    co_return co_await session_respond_host_key(**state, std::move(*id), std::move(*prompt_id),
                                                *accept);
}

asio::awaitable<CommandOutcome> run_session_respond_auth(CallContext& call) {
    const CallArgs& a = call.args;
    TRY_ARG(id, read_text_arg(a, "sessionId"));
    TRY_ARG(prompt_id, read_text_arg(a, "promptId"));
    TRY_ARG(secret, read_text_arg(a, "secret"));
    SecretString kept = take_secret(*secret);
    TRY_ARG(remember, read_bool_arg(a, "remember"));
    std::optional<session::PromptKind> kind;
    if (const json::Value* given = a.bytes_body ? nullptr : find_arg(a.body, "kind")) {
        auto read = session::read_prompt_kind_argument(*given);
        if (!read) {
            co_return fail(invalid_args_text(a.command, "kind", read.error().message));
        }
        kind = *read;
    }
    TRY_ARG(state, take_state(call));
    co_return co_await session_respond_auth(**state, std::move(*id), std::move(*prompt_id),
                                            std::move(kept), *remember, kind);
}

// --- RDP sessions

Result<rdp::RdpInputEvent, model::JsonReadError> read_input(const json::Value& value) {
    auto event = rdp::read_rdp_input_event(value);
    if (!event) {
        return fail(model::JsonReadError{event.error().message});
    }
    return std::move(*event);
}

asio::awaitable<CommandOutcome> run_rdp_connect(CallContext& call) {
    TRY_ARG(request, read_record(call.args, "request", model::read_connect_request));
    TRY_ARG(channel, take_channel(call, "channel"));
    TRY_ARG(state, take_state(call));
    co_return co_await rdp_connect(std::move(*state), std::move(*request), std::move(*channel),
                                   call.events);
}

asio::awaitable<CommandOutcome> run_rdp_launch_mstsc(CallContext& call) {
    TRY_ARG(profile, read_record(call.args, "profile", model::read_host_profile));
    co_return rdp_launch_mstsc(*profile, call.launch_mstsc);
}

asio::awaitable<CommandOutcome> run_rdp_disconnect(CallContext& call) {
    TRY_ARG(id, read_text_arg(call.args, "sessionId"));
    TRY_ARG(state, take_state(call));
    co_return co_await rdp_disconnect(**state, std::move(*id));
}

// A command for a running RDP session: its session id, then what `read` takes for the command.
template <class Read>
asio::awaitable<CommandOutcome> send_rdp_command(CallContext& call, Read read) {
    TRY_ARG(id, read_text_arg(call.args, "sessionId"));
    TRY_ARG(command, read(call.args));
    TRY_ARG(state, take_state(call));
    co_return co_await rdp_send_command(**state, std::move(*id), std::move(*command));
}

using RdpCommandRead = Result<rdp::RdpCommand, std::string>;

asio::awaitable<CommandOutcome> run_rdp_input(CallContext& call) {
    co_return co_await send_rdp_command(call, [](const CallArgs& a) -> RdpCommandRead {
        auto event = read_record(a, "event", read_input);
        if (!event) return fail(std::move(event.error()));
        return rdp::RdpCommand{rdp::RdpCommand::Input{std::move(*event)}};
    });
}

asio::awaitable<CommandOutcome> run_rdp_resize(CallContext& call) {
    co_return co_await send_rdp_command(call, [](const CallArgs& a) -> RdpCommandRead {
        auto width = read_u16_arg(a, "width");
        if (!width) return fail(std::move(width.error()));
        auto height = read_u16_arg(a, "height");
        if (!height) return fail(std::move(height.error()));
        return rdp::RdpCommand{rdp::RdpCommand::Resize{*width, *height}};
    });
}

asio::awaitable<CommandOutcome> run_rdp_clipboard_write(CallContext& call) {
    co_return co_await send_rdp_command(call, [](const CallArgs& a) -> RdpCommandRead {
        auto text = read_text_arg(a, "text");
        if (!text) return fail(std::move(text.error()));
        return rdp::RdpCommand{rdp::RdpCommand::ClipboardWrite{std::move(*text)}};
    });
}

asio::awaitable<CommandOutcome> run_rdp_send_cad(CallContext& call) {
    co_return co_await send_rdp_command(call, [](const CallArgs&) -> RdpCommandRead {
        return rdp::RdpCommand{rdp::RdpCommand::SendCtrlAltDel{}};
    });
}

asio::awaitable<CommandOutcome> run_rdp_respond_cert(CallContext& call) {
    co_return co_await send_rdp_command(call, [](const CallArgs& a) -> RdpCommandRead {
        auto accept = read_bool_arg(a, "accept");
        if (!accept) return fail(std::move(accept.error()));
        return rdp::RdpCommand{rdp::RdpCommand::RespondCertificate{*accept}};
    });
}

asio::awaitable<CommandOutcome> run_rdp_respond_auth(CallContext& call) {
    co_return co_await send_rdp_command(call, [](const CallArgs& a) -> RdpCommandRead {
        auto secret = read_text_arg(a, "secret");
        if (!secret) return fail(std::move(secret.error()));
        SecretString kept = take_secret(*secret);
        auto remember = read_bool_arg(a, "remember");
        if (!remember) return fail(std::move(remember.error()));
        return rdp::RdpCommand{rdp::RdpCommand::RespondAuth{*remember, std::move(kept)}};
    });
}

struct CommandEntry {
    std::string_view name;
    CommandRunner run;
};

// Every command of the page, each named with its runner.
constexpr std::array<CommandEntry, 22> commands = {{
    {"list_hosts", run_list_hosts},
    {"delete_host", run_delete_host},
    {"preview_ssh_config_import", run_preview_ssh_config_import},
    {"confirm_ssh_config_import", run_confirm_ssh_config_import},
    {"session_connect", run_session_connect},
    {"session_write", run_session_write},
    {"session_resize", run_session_resize},
    {"session_disconnect", run_session_disconnect},
    {"session_respond_host_key", run_session_respond_host_key},
    {"session_respond_auth", run_session_respond_auth},
    {"rdp_connect", run_rdp_connect},
    {"upsert_host", run_upsert_host},
    {"rdp_disconnect", run_rdp_disconnect},
    {"rdp_input", run_rdp_input},
    {"rdp_resize", run_rdp_resize},
    {"rdp_clipboard_write", run_rdp_clipboard_write},
    {"rdp_send_cad", run_rdp_send_cad},
    {"rdp_respond_cert", run_rdp_respond_cert},
    {"rdp_respond_auth", run_rdp_respond_auth},
    {"rdp_launch_mstsc", run_rdp_launch_mstsc},
    {"get_settings", run_get_settings},
    {"update_settings", run_update_settings},
}};

const CommandEntry* find_command(std::string_view name) {
    const auto found = std::ranges::find(commands, name, &CommandEntry::name);
    return found == commands.end() ? nullptr : &*found;
}

#undef TRY_ARG

}  // namespace

bool is_command(std::string_view name) {
    return find_command(name) != nullptr;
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
    const CommandEntry* command = find_command(name);
    if (!command) {
        std::string text = "Command ";
        text.append(name).append(" not found");
        co_return fail(std::move(text));
    }
    co_return co_await command->run(call);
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

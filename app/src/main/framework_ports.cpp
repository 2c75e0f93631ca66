#include "framework_ports.hpp"

#include "common/secret.hpp"
#include "dispatch.hpp"

namespace talvik::shell {

void FrameworkEvents::emit(std::string_view name, const nlohmann::json& payload) {
    app_.emit(name, payload);
}

bool FrameworkEvents::write_clipboard(std::string text) {
    auto clipboard = app_.plugin<framework::ClipboardPlugin>();
    return clipboard && clipboard->write_text(std::move(text));
}

asio::awaitable<bool> FrameworkChannel::send(std::vector<std::uint8_t> message) {
    auto sent = co_await channel_.send(message);
    co_return sent.has_value();
}

namespace {

// The page's JSON object in the form the record readers check (integers keep their sign and
// kind). The text form briefly holds any secret of the call, so it is wiped after parsing.
json::Value to_value(const nlohmann::json& args) {
    std::string text = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto parsed = json::parse(text);
    secure_wipe(text);
    return parsed ? std::move(*parsed) : json::Value::object();
}

// A terminal's output comes in small batches and a keystroke's echo queues behind whatever the
// page has not yet taken: a short window keeps the echo close behind a flood without slowing
// it. A remote desktop keeps the framework's default window, as one frame alone can be 8 MiB.
framework::ChannelOptions channel_options(std::string_view command) {
    framework::ChannelOptions options;
    if (command == "session_connect") {
        options.window_bytes = std::size_t{1} << 20;
    }
    return options;
}

}  // namespace

bool invoke_dispatch(framework::Command& command) {
    if (!is_command(command.name())) {
        return false;
    }
    auto shared = std::make_shared<framework::Command>(command);
    framework::AppHandle app = command.app();
    CallContext call{
        .args = {.command = command.name(),
                 .body = to_value(command.args()),
                 .bytes_body = command.has_bytes()},
        .take_channel =
            [shared](std::string_view key) -> Result<std::unique_ptr<OutputChannel>, std::string> {
            auto channel = shared->take_channel(key, channel_options(shared->name()));
            if (!channel) {
                return fail(std::move(channel.error()));
            }
            return std::unique_ptr<OutputChannel>(
                std::make_unique<FrameworkChannel>(std::move(*channel)));
        },
        .events = std::make_shared<FrameworkEvents>(app),
        .state = [app] { return app.state<AppState>(); },
        .launch_mstsc = [](const model::HostProfile& profile,
                           const model::RdpConfig& rdp) { return rdp::launch_mstsc(profile, rdp); },
    };
    spawn_command(std::move(call), app.executor(), [command](CommandOutcome outcome) mutable {
        if (outcome) {
            command.resolve_json(std::move(*outcome));
        } else {
            command.reject(std::move(outcome.error()));
        }
    });
    return true;
}

}  // namespace talvik::shell

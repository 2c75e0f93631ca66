#include "framework_ports.hpp"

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

// The page's JSON value in the form the record readers check (integers keep their sign and
// kind), built straight from the framework's tree: a text form in between would be one more
// copy of any secret of the call. Each list is made at its final size, so that no element is
// moved out of a block that is then released.
json::Value to_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            std::vector<json::Value::Member> members;
            members.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) {
                members.push_back(json::Value::Member{it.key(), to_value(it.value())});
            }
            return json::Value::object(std::move(members));
        }
        case nlohmann::json::value_t::array: {
            std::vector<json::Value> items;
            items.reserve(value.size());
            for (const nlohmann::json& item : value) {
                items.push_back(to_value(item));
            }
            return json::Value::array(std::move(items));
        }
        case nlohmann::json::value_t::string:
            return json::Value::string(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::boolean:
            return json::Value::boolean(value.get<bool>());
        case nlohmann::json::value_t::number_unsigned:
            return json::Value::unsigned_integer(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer: {
            const auto number = value.get<std::int64_t>();
            return number < 0 ? json::Value::negative_integer(number)
                              : json::Value::unsigned_integer(static_cast<std::uint64_t>(number));
        }
        case nlohmann::json::value_t::number_float:
            return json::Value::floating(value.dump());
        default:
            return json::Value::null();
    }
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
    // The one copy of the command (and of its arguments) that outlives this call answers it.
    spawn_command(std::move(call), app.executor(), [shared](CommandOutcome outcome) {
        if (outcome) {
            shared->resolve_json(std::move(*outcome));
        } else {
            shared->reject(std::move(outcome.error()));
        }
    });
    return true;
}

}  // namespace talvik::shell

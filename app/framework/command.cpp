/*
 * Holds one call's arguments and turns a channel reference within them into a bound Channel.
 * take_channel() checks the shape of the JSON value first and asks the core to bind the id only
 * when it fits, passing on the core's error text if that fails.
 */
#include "framework/command.hpp"

#include <utility>

#include "framework/app_core.hpp"

namespace talvik::framework {

namespace {

// The form in which the bridge passes a Channel object: {"__channel__": <id>}.
constexpr std::string_view channel_key = "__channel__";

}  // namespace

Command::Command(std::string name, nlohmann::json args,
                 std::optional<std::vector<std::uint8_t>> bytes, Responder responder, AppHandle app,
                 std::uint64_t page_generation)
    : name_(std::move(name)),
      args_(std::move(args)),
      bytes_(std::move(bytes)),
      responder_(std::move(responder)),
      app_(std::move(app)),
      page_generation_(page_generation) {}

std::span<const std::uint8_t> Command::bytes() const {
    // A call without a byte body and one with an empty body both give an empty span; has_bytes()
    // tells them apart. The span points into this command and must not outlive it.
    if (!bytes_) {
        return {};
    }
    return *bytes_;
}

Result<Channel, std::string> Command::take_channel(std::string_view key, ChannelOptions options) {
    const nlohmann::json& args = args_.get();
    if (!args.is_object()) {
        return fail("missing channel " + std::string(key));
    }
    auto found = args.find(key);
    if (found == args.end()) {
        return fail("missing channel " + std::string(key));
    }
    const nlohmann::json& value = *found;
    // The order matters: indexing a const JSON object needs the key to be present. {"__channel__":
    // 7} yields id 7, while a negative number or a second key is refused.
    if (!value.is_object() || value.size() != 1 || !value.contains(channel_key) ||
        !value[channel_key].is_number_unsigned()) {
        return fail(std::string("invalid type: expected a channel"));
    }
    const auto id = value[channel_key].get<std::uint64_t>();
    auto bound = app_.core().bind_channel(page_generation_, id, options);
    if (!bound) {
        return fail(std::move(bound.error()));
    }
    return Channel(std::move(*bound));
}

}  // namespace talvik::framework

#pragma once

// One call of a command from the page: invoke(cmd, args) in the bridge.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "framework/app_handle.hpp"
#include "framework/call_body.hpp"
#include "framework/channel.hpp"
#include "framework/responder.hpp"

namespace talvik::framework {

class Command {
  public:
    // Made by the framework for every call (and by tests).
    Command(std::string name, nlohmann::json args, std::optional<std::vector<std::uint8_t>> bytes,
            Responder responder, AppHandle app, std::uint64_t page_generation);

    const std::string& name() const { return name_; }
    // The JSON object the page passed; an empty object when the body is raw bytes. Its texts
    // are wiped when the command (or a copy of it) is released, as they may hold a secret.
    const nlohmann::json& args() const { return args_.get(); }
    // True when the page passed a Uint8Array or ArrayBuffer instead of an object.
    bool has_bytes() const { return bytes_.has_value(); }
    std::span<const std::uint8_t> bytes() const;

    // Takes the channel the page passed under `key` (a Channel object in the page). Fails with
    // a reason when the key is missing, is not a channel, or the channel is already taken or
    // belongs to a page that has gone.
    Result<Channel, std::string> take_channel(std::string_view key, ChannelOptions options = {});

    const Responder& responder() const { return responder_; }
    void resolve(const nlohmann::json& value) const { responder_.resolve(value); }
    void resolve_json(std::string json_text) const {
        responder_.resolve_json(std::move(json_text));
    }
    void reject(std::string text) const { responder_.reject(std::move(text)); }

    const AppHandle& app() const { return app_; }

  private:
    std::string name_;
    WipedJson args_;
    std::optional<std::vector<std::uint8_t>> bytes_;
    Responder responder_;
    AppHandle app_;
    std::uint64_t page_generation_;
};

// The application's command handler: called on a worker thread for every call whose name has
// no colon. Returns false when the name is not one of its commands (the call is then rejected
// with "Command <name> not found"); otherwise it answers through the command, now or later.
using CommandHandler = std::function<bool(Command& command)>;

}  // namespace talvik::framework

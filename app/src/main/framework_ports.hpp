#pragma once

// The shell's ports on the real framework: events and the clipboard through the application
// handle, output through the page's per-call channel.

#include <memory>

#include "framework/framework.hpp"
#include "ports.hpp"

namespace talvik::shell {

class FrameworkEvents final : public EventSink {
  public:
    explicit FrameworkEvents(framework::AppHandle app) : app_(std::move(app)) {}
    void emit(std::string_view name, const nlohmann::json& payload) override;
    bool write_clipboard(std::string text) override;

  private:
    framework::AppHandle app_;
};

class FrameworkChannel final : public OutputChannel {
  public:
    explicit FrameworkChannel(framework::Channel channel) : channel_(std::move(channel)) {}
    asio::awaitable<bool> send(std::vector<std::uint8_t> message) override;

  private:
    framework::Channel channel_;
};

// Answers one framework command call through the table; false for a name the table lacks.
bool invoke_dispatch(framework::Command& command);

}  // namespace talvik::shell

#pragma once

// The clipboard plugin ("clipboard"): the desktop clipboard's text.
//   clipboard:read_text             -> the text, or null when the clipboard holds no text
//   clipboard:write_text {text}     -> null
// The core writes through write_text(), which keeps FIFO order with emitted events: text written
// before an event is on the clipboard when the page sees the event.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "framework/plugin.hpp"

namespace talvik::framework {

class ClipboardPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "clipboard"; }
    void start(const AppHandle& app) override;
    bool handle(std::string_view operation, Command& command) override;

    // Any thread. False when the application is not running (nothing was written).
    bool write_text(std::string text) const;
    // Any thread; `done` runs on the GTK thread with the text, or empty when there is none.
    bool read_text(std::function<void(std::optional<std::string>)> done) const;

  private:
    std::optional<AppHandle> app() const;

    mutable std::mutex mutex_;
    std::optional<AppHandle> app_;
};

}  // namespace talvik::framework

#pragma once

// A plugin: a named set of operations that the page calls as "<plugin>:<operation>" through
// invoke(). Every call is checked against the application's access list before it reaches the
// plugin. The framework's own modules ("app", "window") use the same interface.

#include <string_view>

namespace talvik::framework {

class AppHandle;
class Command;

class Plugin {
  public:
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    virtual ~Plugin() = default;

    // The plugin's name: lower case letters, digits and underscores.
    virtual std::string_view name() const = 0;

    // Called once on the GTK thread when the application starts, after the window exists and
    // before the setup hook.
    virtual void start(const AppHandle& app) { (void)app; }

    // Runs `operation` on a worker thread. Returns false when the plugin has no such operation
    // (the call is then rejected as unknown); otherwise the plugin answers through the command,
    // now or later. Must not block the worker for long: GTK work goes through
    // AppHandle::post_to_main().
    virtual bool handle(std::string_view operation, Command& command) = 0;
};

}  // namespace talvik::framework

#pragma once

// The application: one window "main" showing the embedded page, the GTK main loop on the
// calling thread, a worker pool for commands, the bridge to the page and the plugins.
//
//   framework::Application app(options);
//   app.add_plugin(std::make_shared<framework::ClipboardPlugin>());
//   app.on_setup([](const framework::AppHandle& handle) -> Result<void, std::string> { ... });
//   app.on_command([](framework::Command& command) { ... return true; });
//   auto status = app.run(argc, argv);
//
// The page talks to it through bridge.js (invoke, listen, Channel); see that file.

#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "framework/app_handle.hpp"
#include "framework/app_options.hpp"
#include "framework/command.hpp"
#include "framework/plugin.hpp"

namespace talvik::runtime {
class WorkerPool;
}

namespace talvik::framework {

struct RunError {
    enum class Kind {
        // The application could not be built or started (no display, no web view, no page).
        build,
        // The setup hook failed; `message` is "error encountered during setup hook: " and the
        // hook's text.
        setup,
    };
    Kind kind;
    std::string message;
};

// Called once on the GTK thread when the window exists and its page has started loading; the
// main loop handles nothing else until it returns, so commands find what it registered.
using SetupHook = std::function<Result<void, std::string>(const AppHandle& app)>;

class Application {
  public:
    explicit Application(AppOptions options);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    // Plugins are started in the order they were added. Fails for a name already taken (the
    // framework's own modules are "app" and "window") or not made of lower-case letters,
    // digits and underscores.
    Result<void, std::string> add_plugin(std::shared_ptr<Plugin> plugin);
    void on_setup(SetupHook hook);
    // Set before run(); calls arrive on worker threads.
    void on_command(CommandHandler handler);

    // Runs on the calling thread (the process's main thread) until the window closes or
    // AppHandle::exit() is called; returns the exit status. In builds with test automation,
    // the argument "--automation" lets WebKitWebDriver drive the window.
    Result<int, RunError> run(int& argc, char**& argv);

    AppHandle handle() const;

  private:
    std::unique_ptr<runtime::WorkerPool> pool_;
    std::shared_ptr<detail::AppCore> core_;
    SetupHook setup_;
    bool ran_ = false;
};

}  // namespace talvik::framework

#pragma once

// The application as the rest of the program reaches it: emit events to the page, run code on
// the GTK thread, reach the worker pool, the managed state and the plugins, end the process.
// Cheap to copy; every member is usable from any thread.

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_options.hpp"
#include "framework/state_registry.hpp"

namespace talvik::framework {

class Plugin;

namespace detail {
class AppCore;
}

class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core);

    const AppInfo& info() const;

    // Sends an event to the page: every listener of `event` in the main window's page is called
    // with the payload. Events reach the page in the order they were emitted from one thread,
    // and in FIFO order with everything else posted to the GTK thread. An event emitted while no
    // page of the application is shown is dropped.
    void emit(std::string_view event, const nlohmann::json& payload) const;

    // Runs `task` on the GTK thread, after everything posted before it. False (task destroyed
    // unrun) once the main loop has ended.
    bool post_to_main(std::move_only_function<void()> task) const;

    // The worker pool on which commands run; spawn the application's own tasks here.
    asio::any_io_executor executor() const;

    template <class T>
    void manage(std::shared_ptr<T> value) const {
        states().manage(std::move(value));
    }
    // The state managed under T, or null.
    template <class T>
    std::shared_ptr<T> state() const {
        return states().get<T>();
    }

    // The registered plugin of type P, or null.
    template <class P>
    std::shared_ptr<P> plugin() const {
        for (auto& candidate : plugins()) {
            if (auto typed = std::dynamic_pointer_cast<P>(candidate)) {
                return typed;
            }
        }
        return nullptr;
    }

    // Ends the main loop; run() then returns `status`.
    void exit(int status) const;

    // The executable as it was started: its path (resolved at start) and its arguments.
    const std::string& executable_path() const;
    const std::vector<std::string>& arguments() const;

    detail::AppCore& core() const { return *core_; }

  private:
    StateRegistry& states() const;
    std::vector<std::shared_ptr<Plugin>> plugins() const;

    std::shared_ptr<detail::AppCore> core_;
};

}  // namespace talvik::framework

#include "framework/app_handle.hpp"

#include <utility>

#include "framework/app_core.hpp"

namespace talvik::framework {

namespace {

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

const AppInfo& AppHandle::info() const {
    return core_->options().info;
}

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
    // Both parts are JSON texts, so the script holds data only: nothing of the name or the
    // payload can become code.
    std::string script = "globalThis.__nativeBridgeHost&&__nativeBridgeHost.dispatch(";
    script += json_text(std::string(event));
    script += ',';
    script += json_text(payload);
    script += ')';
    core_->queue().post([core = core_, script = std::move(script)]() mutable {
        if (auto* host = core->host()) {
            host->dispatch_event(std::move(script));
        }
    });
}

bool AppHandle::post_to_main(std::move_only_function<void()> task) const {
    return core_->queue().post(std::move(task));
}

asio::any_io_executor AppHandle::executor() const {
    return core_->executor();
}

void AppHandle::exit(int status) const {
    core_->request_exit(status);
}

const std::string& AppHandle::executable_path() const {
    return core_->launch.executable;
}

const std::vector<std::string>& AppHandle::arguments() const {
    return core_->launch.arguments;
}

StateRegistry& AppHandle::states() const {
    return core_->states();
}

std::vector<std::shared_ptr<Plugin>> AppHandle::plugins() const {
    return core_->plugins();
}

}  // namespace talvik::framework

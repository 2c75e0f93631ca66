// The talvik executable: builds the application on the framework, creates its configuration on
// a thread with a large stack, and runs the window's event loop.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app_state.hpp"
#include "config/app_config.hpp"
#include "framework/framework.hpp"
#include "framework_ports.hpp"
#include "model/credentials/credential_store.hpp"
#include "startup.hpp"
#include "updater/updater.hpp"
#include "updater_plugin.hpp"
#ifdef TALVIK_AUTOMATION
#include "updater_override.hpp"
#endif

namespace talvik::shell {
const framework::AssetTable& ui_assets();
}

namespace {

using namespace talvik;

// The configuration is built on a thread of its own with an 8 MiB stack while this thread waits.
framework::AppOptions create_context() {
    std::optional<framework::AppOptions> context;
    shell::run_on_context_thread(
        [&context] { context.emplace(app_config::generate_context(shell::ui_assets())); });
    return std::move(*context);
}

Result<void, std::string> setup_app(const framework::AppHandle& app) {
    auto folder = framework::app_config_dir(app_config::identifier);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) {
        return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
    }
    auto credentials =
        std::make_shared<const model::CredentialStore>(std::string(model::app_identifier()));
    app.manage(shell::build_app_state(std::move(*folder), std::move(credentials), app.executor()));
    return {};
}

updater::UpdaterConfig updater_config() {
    updater::UpdaterConfig config = updater::build_config();
#ifdef TALVIK_AUTOMATION
    // Tests run the real updater against a loopback release server they sign for themselves.
    if (auto applied = shell::apply_updater_override(config); !applied) {
        shell::fatal_stop("failed to run Talvik: " + applied.error());
    }
#endif
    return config;
}

int application_main(int& argc, char**& argv) {
    updater::UpdaterConfig updates = updater_config();
    framework::AppOptions context = create_context();
    framework::Application app(std::move(context));
    // Plugins in their fixed order: clipboard, process, then the updater's slot.
    (void)app.add_plugin(std::make_shared<framework::ClipboardPlugin>());
    (void)app.add_plugin(std::make_shared<framework::ProcessPlugin>());
    auto resources = std::make_shared<shell::ResourceTable>();
    (void)app.add_plugin(std::make_shared<shell::UpdaterPlugin>(std::move(updates), resources));
    (void)app.add_plugin(std::make_shared<shell::ResourcesPlugin>(std::move(resources)));
    app.on_setup(&setup_app);
    app.on_command(&shell::invoke_dispatch);
    auto ran = app.run(argc, argv);
    if (!ran) {
        if (ran.error().kind == framework::RunError::Kind::setup) {
            shell::fatal_stop("Failed to setup app: " + ran.error().message);
        }
        shell::fatal_stop("failed to run Talvik: " + ran.error().message);
    }
    return *ran;
}

}  // namespace

int main(int argc, char** argv) {
    return application_main(argc, argv);
}

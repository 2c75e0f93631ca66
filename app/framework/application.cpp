#include "framework/application.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "framework/app_core.hpp"
#include "framework/builtin_modules.hpp"
#include "framework/webview_host.hpp"
#include "runtime/worker_pool.hpp"

namespace talvik::framework {

namespace {

std::size_t worker_count(std::size_t requested) {
    if (requested > 0) {
        return requested;
    }
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

// The executable's own path, resolved now: a later restart must start the same file even when
// the process was started through a relative path or a link.
std::string executable_path(const char* argv0) {
    std::string buffer(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length > 0) {
        buffer.resize(static_cast<std::size_t>(length));
        return buffer;
    }
    return argv0 ? argv0 : "";
}

// Removes "--automation" from the arguments GTK has left; true when it was there.
bool take_automation_flag(int& argc, char** argv) {
    bool found = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--automation") == 0) {
            found = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return found;
}

// WebKit's DMA-BUF renderer needs a DRM render node; without one (a virtual machine without a
// GPU, a bare X server) it presents nothing and the window stays empty. WebKit's shared-memory
// renderer works everywhere, so it is chosen when no render node exists - unless the user has
// decided for themselves.
void choose_renderer() {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) {
        return;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) {
            return;
        }
    }
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace

Application::Application(AppOptions options)
    : pool_(std::make_unique<runtime::WorkerPool>(worker_count(options.worker_threads))) {
    core_ = std::make_shared<detail::AppCore>(std::move(options), pool_->executor());
    (void)core_->add_plugin(detail::make_app_module());
    (void)core_->add_plugin(detail::make_window_module());
}

Application::~Application() {
    // Workers first: nothing may run against the state that shut_down() drops. The state goes
    // while the io_context is still there, as the strands and timers it holds need their
    // io_context's services to be destroyed.
    pool_->stop();
    pool_->join();
    core_->shut_down();
    pool_.reset();
}

Result<void, std::string> Application::add_plugin(std::shared_ptr<Plugin> plugin) {
    return core_->add_plugin(std::move(plugin));
}

void Application::on_setup(SetupHook hook) {
    setup_ = std::move(hook);
}

void Application::on_command(CommandHandler handler) {
    core_->command_handler = std::move(handler);
}

AppHandle Application::handle() const {
    return AppHandle(core_);
}

Result<int, RunError> Application::run(int& argc, char**& argv) {
    if (ran_) {
        return fail(RunError{RunError::Kind::build, "the application has already run"});
    }
    ran_ = true;
    core_->launch.executable = executable_path(argc > 0 ? argv[0] : nullptr);
    core_->launch.arguments.assign(argv, argv + argc);

    choose_renderer();
    if (!gtk_init_check(&argc, &argv)) {
        return fail(RunError{RunError::Kind::build, "cannot open the display"});
    }
    detail::HostSettings settings;
#ifdef TALVIK_AUTOMATION
    settings.automation = take_automation_flag(argc, argv);
#else
    (void)take_automation_flag;
#endif
    auto host = detail::WebViewHost::create(core_, settings);
    if (!host) {
        return fail(RunError{RunError::Kind::build, std::move(host.error())});
    }
    core_->set_host(host->get());
    (*host)->start();

    const AppHandle app(core_);
    for (const auto& plugin : core_->plugins()) {
        plugin->start(app);
    }
    if (setup_) {
        if (auto ready = setup_(app); !ready) {
            core_->set_host(nullptr);
            host->reset();
            return fail(RunError{RunError::Kind::setup,
                                 "error encountered during setup hook: " + ready.error()});
        }
    }
    gtk_main();

    core_->set_host(nullptr);
    host->reset();
    return core_->exit_status();
}

}  // namespace talvik::framework

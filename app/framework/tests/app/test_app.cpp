// A small application on the framework, driven by the end-to-end tests through WebKitWebDriver.
// Its commands exercise answers, errors, events, channels and plugins; its page is the fixture
// folder, embedded like any application's assets.

#include <gtk/gtk.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/framework.hpp"

namespace talvik::framework_test {
const framework::AssetTable& fixture_assets();
}

namespace {

using namespace talvik::framework;
using talvik::Result;

// Named streams that the page can look at while they run: how many sends have completed and
// how many messages the channel counts as taken by the page.
struct StreamProbes {
    struct Probe {
        std::uint32_t completed = 0;
        const Channel* channel = nullptr;
    };
    // Also guards closing a registered channel, so a probe never reads one that is closing.
    std::mutex mutex;
    std::map<std::string, Probe> streams;
};

struct Shared {
    std::shared_ptr<StreamProbes> probes = std::make_shared<StreamProbes>();
};

std::vector<std::uint8_t> numbered_message(std::uint32_t index, std::size_t size) {
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, 4));
    for (int k = 0; k < 4; ++k) {
        bytes[k] = static_cast<std::uint8_t>(index >> (8 * k));
    }
    for (std::size_t j = 4; j < bytes.size(); ++j) {
        bytes[j] = static_cast<std::uint8_t>(index + j);
    }
    return bytes;
}

// Sends `count` numbered messages, then drops the channel (which marks its end) and answers
// with how many messages the page had taken when each send completed. A stream with a name
// can be probed while it runs.
asio::awaitable<void> stream(Command command, Channel channel, std::uint32_t count,
                             std::size_t size, std::string name,
                             std::shared_ptr<StreamProbes> probes) {
    if (!name.empty()) {
        std::lock_guard lock(probes->mutex);
        probes->streams[name] = {0, &channel};
    }
    const auto finish = [&] {
        std::lock_guard lock(probes->mutex);
        probes->streams.erase(name);
        channel.close();
    };
    nlohmann::json taken = nlohmann::json::array();
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto message = numbered_message(i, size);
        auto sent = co_await channel.send(message);
        if (!sent) {
            finish();
            command.resolve({{"failed_at", i}, {"error", std::string(describe(sent.error()))}});
            co_return;
        }
        taken.push_back(channel.taken());
        if (!name.empty()) {
            std::lock_guard lock(probes->mutex);
            probes->streams[name].completed = i + 1;
        }
    }
    finish();
    command.resolve({{"sent", count}, {"taken_at_completion", taken}});
}

nlohmann::json stream_progress(StreamProbes& probes, const std::string& name) {
    std::lock_guard lock(probes.mutex);
    const auto found = probes.streams.find(name);
    if (found == probes.streams.end()) {
        return {{"running", false}};
    }
    return {{"running", true},
            {"completed", found->second.completed},
            {"taken", found->second.channel->taken()}};
}

asio::awaitable<void> answer_later(Command command, int milliseconds) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(milliseconds));
    co_await timer.async_wait(asio::use_awaitable);
    command.resolve(milliseconds);
}

asio::awaitable<void> throw_later(Command command) {
    (void)command;  // held by the frame until the throw destroys it
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // The coroutine dies here, detached; its Command goes with it and the call is still answered.
    throw std::runtime_error("thrown inside a detached task");
}

// With FRAMEWORK_TEST_RESTART=<file>, each start appends its process id and arguments to the
// file; the page then restarts the program once and makes the second start exit with 7.
std::string startup_action(const AppHandle& app) {
    const char* record = std::getenv("FRAMEWORK_TEST_RESTART");
    if (!record) {
        return "none";
    }
    std::FILE* file = std::fopen(record, "a+");
    if (!file) {
        return "none";
    }
    std::string line = std::to_string(getpid());
    for (const auto& argument : app.arguments()) {
        line += ' ' + argument;
    }
    std::fprintf(file, "%s\n", line.c_str());
    std::rewind(file);
    int lines = 0;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        lines += c == '\n';
    }
    std::fclose(file);
    return lines == 1 ? "restart" : "exit";
}

bool handle(Command& command, const Shared& shared) {
    const std::string& name = command.name();
    const nlohmann::json& args = command.args();
    const AppHandle& app = command.app();
    if (name == "echo") {
        command.resolve(args);
    } else if (name == "echo_bytes") {
        const auto bytes = command.bytes();
        command.resolve({{"has_bytes", command.has_bytes()},
                         {"bytes", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
    } else if (name == "fail") {
        command.reject(args.value("text", std::string("failed")));
    } else if (name == "throw_now") {
        throw std::runtime_error("thrown by the handler");
    } else if (name == "throw_later") {
        asio::co_spawn(app.executor(), throw_later(command), asio::detached);
    } else if (name == "forget") {
        // Taken over, never answered.
    } else if (name == "slow") {
        asio::co_spawn(app.executor(), answer_later(command, args.value("ms", 100)),
                       asio::detached);
    } else if (name == "emit") {
        app.emit(args.value("event", std::string()), args.value("payload", nlohmann::json()));
        command.resolve(nullptr);
    } else if (name == "emit_sequence") {
        const int count = args.value("count", 0);
        for (int i = 0; i < count; ++i) {
            app.emit("seq", {{"i", i}});
        }
        command.resolve(count);
    } else if (name == "stream") {
        ChannelOptions options;
        options.window_bytes = args.value("window", options.window_bytes);
        auto channel = command.take_channel("channel", options);
        if (!channel) {
            command.reject(channel.error());
            return true;
        }
        asio::co_spawn(app.executor(),
                       stream(command, std::move(*channel), args.value("count", 0u),
                              args.value("size", std::size_t{16}),
                              args.value("name", std::string()), shared.probes),
                       asio::detached);
    } else if (name == "stream_progress") {
        command.resolve(stream_progress(*shared.probes, args.value("name", std::string())));
    } else if (name == "clipboard_then_emit") {
        const std::string text = args.value("text", std::string());
        auto clipboard = app.plugin<ClipboardPlugin>();
        if (!clipboard || !clipboard->write_text(text)) {
            command.reject("no clipboard");
            return true;
        }
        app.emit("clipboard-written", {{"text", text}});
        command.resolve(nullptr);
    } else if (name == "prefers_dark_theme") {
        // GTK's settings belong to the GTK thread.
        app.post_to_main([command]() mutable {
            gboolean dark = FALSE;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                         nullptr);
            command.resolve(static_cast<bool>(dark));
        });
    } else if (name == "startup_action") {
        command.resolve(startup_action(app));
    } else if (name == "app_info") {
        const auto* marker = app.state<std::string>().get();
        command.resolve(
            {{"executable", app.executable_path()}, {"state", marker ? *marker : std::string()}});
    } else {
        return false;
    }
    return true;
}

PermissionList permissions() {
    const Grant main_window{{"main"}, {}, true, {}};
    PermissionList list;
    for (const char* key : {"app:version", "clipboard:read_text", "clipboard:write_text",
                            "window:is_maximized", "process:exit", "clipboard:no_such_operation"}) {
        list.allowed[key] = {main_window};
    }
    if (std::getenv("FRAMEWORK_TEST_RESTART")) {
        list.allowed["process:restart"] = {main_window};
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    const Shared shared;
    AppOptions options;
    options.info = {"io.example.framework-test", "FrameworkTest", "1.2.3"};
    options.window.title = "Framework test";
    options.window.width = 900;
    options.window.height = 600;
    options.window.min_width = 400;
    options.window.min_height = 300;
    // The frame script is named by its full address: a sandboxed frame's own origin is opaque,
    // so 'self' would not cover it.
    options.content_security_policy =
        "default-src 'self'; script-src 'self' app://localhost; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'";
    options.assets = &talvik::framework_test::fixture_assets();
    options.permissions = permissions();
    options.developer_tools = true;
    options.worker_threads = 4;

    Application app(std::move(options));
    if (!app.add_plugin(std::make_shared<ClipboardPlugin>()) ||
        !app.add_plugin(std::make_shared<ProcessPlugin>())) {
        std::fprintf(stderr, "could not add the plugins\n");
        return 101;
    }
    app.on_setup([](const AppHandle& handle) -> Result<void, std::string> {
        if (std::getenv("FRAMEWORK_TEST_FAIL_SETUP")) {
            return talvik::fail(std::string("asked to fail"));
        }
        handle.manage(std::make_shared<std::string>("managed in setup"));
        return {};
    });
    app.on_command([shared](Command& command) { return handle(command, shared); });
    auto status = app.run(argc, argv);
    if (!status) {
        std::fprintf(stderr, "%s%s\n",
                     status.error().kind == RunError::Kind::setup ? "Failed to setup app: "
                                                                  : "failed to run: ",
                     status.error().message.c_str());
        return 101;
    }
    return *status;
}

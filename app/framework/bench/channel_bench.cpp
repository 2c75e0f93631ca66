// Benchmark driver (not a test): channel throughput from the core to the page in the real
// framework, for 8 MiB and 16 KiB messages, and the latency a small message adds. Run it on a
// display, e.g.
//   app/framework/tests/webdriver/run_under_xvfb.sh build/release/bench/framework_channel_bench
// It prints the figures and exits.

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "framework/framework.hpp"

namespace talvik::framework_bench {
const framework::AssetTable& bench_assets();
}

namespace {

using namespace talvik::framework;
using Clock = std::chrono::steady_clock;

asio::awaitable<void> stream(Command command, Channel channel, std::size_t count,
                             std::size_t size) {
    const std::vector<std::uint8_t> message(size, 0x5a);
    const auto started = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        if (!co_await channel.send(message)) {
            command.reject("channel closed");
            co_return;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    channel.close();
    command.resolve({{"native_seconds", seconds}});
}

// One message at a time, each waiting until the page has taken it: the time from send() to the
// page having run its handler.
asio::awaitable<void> latency(Command command, Channel channel, std::size_t count) {
    const std::vector<std::uint8_t> message(16, 1);
    std::vector<double> times;
    for (std::size_t i = 0; i < count; ++i) {
        const auto started = Clock::now();
        if (!co_await channel.send(message)) {
            command.reject("channel closed");
            co_return;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    command.resolve({{"median_ms", times[times.size() / 2]},
                     {"p99_ms", times[times.size() * 99 / 100]},
                     {"max_ms", times.back()}});
}

void print_report(const nlohmann::json& report) {
    if (report.contains("error")) {
        std::printf("benchmark failed: %s\n", report["error"].dump().c_str());
        return;
    }
    for (const char* kind : {"large", "small"}) {
        const auto& r = report[kind];
        const double seconds = r["ms"].get<double>() / 1000.0;
        const double bytes = r["bytes"].get<double>();
        const double count = r["count"].get<double>();
        std::printf("%-6s %s messages: %8.1f MB/s  %10.0f messages/s  (%g messages in %.3f s)\n",
                    kind, std::string(kind) == "large" ? "8 MiB" : "16 KiB", bytes / seconds / 1e6,
                    count / seconds, count, seconds);
    }
    const auto& l = report["latency"];
    std::printf(
        "small message, send until taken by the page: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
        l["median_ms"].get<double>(), l["p99_ms"].get<double>(), l["max_ms"].get<double>());
    const auto& c = report["command"];
    std::printf("command round trip (for comparison): median %.3f ms, p99 %.3f ms\n",
                c["median_ms"].get<double>(), c["p99_ms"].get<double>());
}

bool handle(Command& command) {
    const auto& args = command.args();
    if (command.name() == "bench_stream" || command.name() == "bench_latency") {
        ChannelOptions options;
        if (command.name() == "bench_latency") {
            options.window_bytes = 0;
        }
        auto channel = command.take_channel("channel", options);
        if (!channel) {
            command.reject(channel.error());
            return true;
        }
        const auto count = args.value("count", std::size_t{0});
        if (command.name() == "bench_stream") {
            asio::co_spawn(
                command.app().executor(),
                stream(command, std::move(*channel), count, args.value("size", std::size_t{16})),
                asio::detached);
        } else {
            asio::co_spawn(command.app().executor(), latency(command, std::move(*channel), count),
                           asio::detached);
        }
        return true;
    }
    if (command.name() == "bench_ping") {
        command.resolve(nullptr);
        return true;
    }
    if (command.name() == "bench_report") {
        print_report(args);
        std::fflush(stdout);
        command.resolve(nullptr);
        command.app().exit(args.contains("error") ? 1 : 0);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    AppOptions options;
    options.info = {"io.example.channel-bench", "ChannelBench", "1.0.0"};
    options.window.title = "Channel benchmark";
    options.content_security_policy = "default-src 'self'; script-src 'self'";
    options.assets = &talvik::framework_bench::bench_assets();
    Application app(std::move(options));
    app.on_command(handle);
    auto status = app.run(argc, argv);
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().message.c_str());
        return 101;
    }
    return *status;
}

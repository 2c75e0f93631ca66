#pragma once

// The state shared by the Application, its handles and the GTK side. GTK-free: the GTK side
// plugs in through PageHost.

#include <asio/any_io_executor.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "framework/app_options.hpp"
#include "framework/channel.hpp"
#include "framework/channel_core.hpp"
#include "framework/command.hpp"
#include "framework/main_queue.hpp"
#include "framework/plugin.hpp"
#include "framework/serial_lane.hpp"
#include "framework/state_registry.hpp"

namespace talvik::framework::detail {

// What the core needs from the page's side; every call is made on the GTK thread.
class PageHost {
  public:
    PageHost() = default;
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;
    virtual ~PageHost() = default;

    // Runs the event dispatcher of the current application page, if one is shown.
    virtual void dispatch_event(std::string script) = 0;
    // Hands one batch to the page; `done(true)` once the page has taken it, `done(false)` when
    // it could not (no page, another page, channel unknown to the page).
    virtual void deliver(std::uint64_t generation, std::uint64_t channel_id, ChannelBatch batch,
                         std::function<void(bool)> done) = 0;
    virtual void quit() = 0;
};

struct LaunchInfo {
    std::string executable;
    std::vector<std::string> arguments;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
  public:
    AppCore(AppOptions options, asio::any_io_executor executor);

    const AppOptions& options() const { return options_; }
    MainQueue& queue() { return *queue_; }
    asio::any_io_executor executor() const { return executor_; }
    // Runs `call` on the pool after every call posted before it has run.
    void post_call(std::move_only_function<void()> call) { calls_->post(std::move(call)); }
    StateRegistry& states() { return states_; }

    LaunchInfo launch;
    CommandHandler command_handler;

    // Plugins, in registration order. Names are unique.
    Result<void, std::string> add_plugin(std::shared_ptr<Plugin> plugin);
    std::shared_ptr<Plugin> find_plugin(std::string_view name) const;
    std::vector<std::shared_ptr<Plugin>> plugins() const;

    // Channels. `generation` is the page generation the call came from.
    Result<std::shared_ptr<ChannelCore>, std::string> bind_channel(std::uint64_t generation,
                                                                   std::uint64_t id,
                                                                   ChannelOptions options);
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // GTK thread: a new document replaced the page; channels of earlier pages fail.
    void page_replaced();

    // GTK thread.
    void set_host(PageHost* host) { host_ = host; }
    PageHost* host() const { return host_; }

    void request_exit(int status);
    int exit_status() const { return exit_status_.load(std::memory_order_acquire); }

    // Shutdown: fails every channel, drops plugins, state and the command handler.
    void shut_down();

  private:
    void flush(const std::shared_ptr<ChannelCore>& channel);
    void schedule_flush(const std::weak_ptr<ChannelCore>& channel);
    void forget_if_done(const std::shared_ptr<ChannelCore>& channel);

    const AppOptions options_;
    const std::shared_ptr<MainQueue> queue_;
    const asio::any_io_executor executor_;
    const std::shared_ptr<SerialLane> calls_;
    StateRegistry states_;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
    // Held until the page has taken the end mark or the channel failed: the core may drop its
    // Channel long before the page has taken everything.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<ChannelCore>> channels_;
    // Every channel id the current page has handed over: a page channel is taken once, even
    // after it has ended.
    std::set<std::uint64_t> used_channel_ids_;

    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> exit_status_{0};
    PageHost* host_ = nullptr;
};

}  // namespace talvik::framework::detail

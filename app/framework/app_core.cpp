#include "framework/app_core.hpp"

#include <algorithm>
#include <utility>

namespace talvik::framework::detail {

AppCore::AppCore(AppOptions options, asio::any_io_executor executor)
    : options_(std::move(options)),
      queue_(MainQueue::create()),
      executor_(std::move(executor)),
      calls_(SerialLane::create(executor_)) {}

Result<void, std::string> AppCore::add_plugin(std::shared_ptr<Plugin> plugin) {
    if (!plugin) {
        return fail(std::string("no plugin given"));
    }
    const std::string_view name = plugin->name();
    const bool well_formed = !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!well_formed) {
        return fail("plugin name '" + std::string(name) + "' is not lower-case letters, digits, _");
    }
    std::lock_guard lock(mutex_);
    if (std::ranges::any_of(plugins_, [&](const auto& p) { return p->name() == name; })) {
        return fail("plugin '" + std::string(name) + "' is already registered");
    }
    plugins_.push_back(std::move(plugin));
    return {};
}

std::shared_ptr<Plugin> AppCore::find_plugin(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find_if(plugins_, [&](const auto& p) { return p->name() == name; });
    return found == plugins_.end() ? nullptr : *found;
}

std::vector<std::shared_ptr<Plugin>> AppCore::plugins() const {
    std::lock_guard lock(mutex_);
    return plugins_;
}

Result<std::shared_ptr<ChannelCore>, std::string> AppCore::bind_channel(std::uint64_t generation,
                                                                        std::uint64_t id,
                                                                        ChannelOptions options) {
    ChannelLimits limits;
    limits.window_bytes = options.window_bytes;
    std::weak_ptr<AppCore> weak_self = weak_from_this();
    auto weak_channel = std::make_shared<std::weak_ptr<ChannelCore>>();
    auto channel = std::make_shared<ChannelCore>(generation, id, limits, [weak_self, weak_channel] {
        if (auto self = weak_self.lock()) {
            self->schedule_flush(*weak_channel);
        }
    });
    *weak_channel = channel;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_.load(std::memory_order_acquire)) {
            return fail(std::string("the page that made the channel has gone"));
        }
        std::erase_if(channels_, [](const auto& entry) { return entry.second->done(); });
        if (!used_channel_ids_.insert(id).second) {
            return fail(std::string("the channel is already in use"));
        }
        channels_.emplace(std::make_pair(generation, id), channel);
    }
    return channel;
}

void AppCore::schedule_flush(const std::weak_ptr<ChannelCore>& channel) {
    queue_->post([self = shared_from_this(), channel] {
        if (auto live = channel.lock()) {
            self->flush(live);
        }
    });
}

void AppCore::flush(const std::shared_ptr<ChannelCore>& channel) {
    channel->begin_flush();
    if (!host_ || channel->generation() != generation()) {
        channel->fail();
        forget_if_done(channel);
        return;
    }
    while (auto batch = channel->next_batch()) {
        const ChannelReceipt receipt = receipt_of(*batch);
        std::weak_ptr<AppCore> weak_self = weak_from_this();
        host_->deliver(channel->generation(), channel->id(), std::move(*batch),
                       [weak_self, channel, receipt](bool taken) {
                           auto self = weak_self.lock();
                           if (!taken) {
                               channel->fail();
                           } else {
                               channel->batch_taken(receipt);
                           }
                           if (self) {
                               self->forget_if_done(channel);
                               if (taken) {
                                   self->flush(channel);
                               }
                           }
                       });
    }
}

void AppCore::forget_if_done(const std::shared_ptr<ChannelCore>& channel) {
    if (!channel->done()) {
        return;
    }
    std::lock_guard lock(mutex_);
    auto found = channels_.find({channel->generation(), channel->id()});
    if (found != channels_.end() && found->second == channel) {
        channels_.erase(found);
    }
}

void AppCore::page_replaced() {
    std::vector<std::shared_ptr<ChannelCore>> stale;
    {
        std::lock_guard lock(mutex_);
        generation_.fetch_add(1, std::memory_order_acq_rel);
        for (auto& [key, channel] : channels_) {
            stale.push_back(std::move(channel));
        }
        channels_.clear();
        used_channel_ids_.clear();
    }
    for (auto& channel : stale) {
        channel->fail();
    }
}

void AppCore::request_exit(int status) {
    exit_status_.store(status, std::memory_order_release);
    queue_->post([self = shared_from_this()] {
        if (self->host_) {
            self->host_->quit();
        }
    });
}

void AppCore::shut_down() {
    page_replaced();
    queue_->close();
    std::vector<std::shared_ptr<Plugin>> plugins;
    CommandHandler handler;
    {
        std::lock_guard lock(mutex_);
        plugins.swap(plugins_);
        handler = std::exchange(command_handler, nullptr);
    }
    states_.clear();
}

}  // namespace talvik::framework::detail

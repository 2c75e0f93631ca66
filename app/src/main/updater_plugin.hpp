#pragma once

// The updater plugin ("updater") and the resource table behind it ("resources"):
//   updater:check {}                                  null, or {"rid", "current_version",
//                                                     "version", "date", "notes"} for a newer
//                                                     release
//   updater:download_and_install {"rid", "channel"}   downloads, verifies and installs the release;
//                                                     progress goes to the channel as JSON messages
//                                                     {"event":"started","content_length"},
//                                                     {"event":"chunk","length"},
//                                                     {"event":"finished"}
//   resources:close {"rid"}                           forgets the release behind the handle
//
// Every updater call blocks for as long as the network takes, so each runs on a thread of its own
// rather than on the framework's workers; the plugin stops and joins those threads when it goes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "framework/plugin.hpp"
#include "updater/updater.hpp"

namespace talvik::shell {

// Handles the page holds on native objects. Ids count up from 1 and are never reused, so a stale
// handle can never reach a newer object.
class ResourceTable {
  public:
    std::uint64_t add(std::shared_ptr<const updater::Update> update);
    // Null for an id that is not (or no longer) in the table.
    std::shared_ptr<const updater::Update> find(std::uint64_t rid) const;
    // False when the id is not in the table.
    bool close(std::uint64_t rid);
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, std::shared_ptr<const updater::Update>> entries_;
};

// Threads for blocking calls. Finished threads are joined when the next one starts; the rest are
// asked to stop and joined on destruction.
class BlockingThreads {
  public:
    BlockingThreads() = default;
    BlockingThreads(const BlockingThreads&) = delete;
    BlockingThreads& operator=(const BlockingThreads&) = delete;
    ~BlockingThreads();

    // False when no thread could be started.
    bool start(std::move_only_function<void(std::stop_token)> body);

  private:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
};

class ResourcesPlugin final : public framework::Plugin {
  public:
    explicit ResourcesPlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "resources"; }
    bool handle(std::string_view operation, framework::Command& command) override;

  private:
    std::shared_ptr<ResourceTable> table_;
};

class UpdaterPlugin final : public framework::Plugin {
  public:
    UpdaterPlugin(updater::UpdaterConfig config, std::shared_ptr<ResourceTable> table);
    std::string_view name() const override { return "updater"; }
    bool handle(std::string_view operation, framework::Command& command) override;

  private:
    void check(framework::Command& command);
    void download_and_install(framework::Command& command);

    const updater::UpdaterConfig config_;
    std::shared_ptr<ResourceTable> table_;
    // Last member: its threads are joined before the rest goes.
    BlockingThreads threads_;
};

}  // namespace talvik::shell

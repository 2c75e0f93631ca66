/*
 * Turns the page's update commands into blocking updater calls on separate threads, whose outcome
 * goes back through a copied responder. A check that finds a newer release puts it in the shared
 * ResourceTable and gives the page only a number; download_and_install and close take that number
 * to reach the object, so a successful check has to come first. While a download runs, its events
 * pass through ProgressForwarder into the page's channel, and the answer follows the last of them.
 * The table locks a mutex because check threads add entries while command handlers look them up or
 * close them.
 */
#include "updater_plugin.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "framework/command.hpp"

namespace talvik::shell {

std::uint64_t ResourceTable::add(std::shared_ptr<const updater::Update> update) {
    std::lock_guard lock(mutex_);
    // Taking the number under the lock gives two checks that end together different ids, for
    // example 1 and 2.
    const std::uint64_t rid = next_rid_++;
    entries_.emplace(rid, std::move(update));
    return rid;
}

std::shared_ptr<const updater::Update> ResourceTable::find(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(rid);
    // The caller gets its own reference, so a release found here stays alive even if its id is
    // closed a moment later.
    return found == entries_.end() ? nullptr : found->second;
}

bool ResourceTable::close(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return entries_.erase(rid) == 1;
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

BlockingThreads::~BlockingThreads() {
    std::list<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        // The list is moved out so that the joins happen without the mutex held.
        entries = std::move(entries_);
    }
    for (auto& entry : entries) {
        // Every thread is asked to stop before the first join. Left to the list's destruction
        // alone, each jthread would be stopped and joined in turn, and the waits would add up
        // instead of overlapping.
        entry.thread.request_stop();
    }
    // The jthreads join as the list goes.
}

bool BlockingThreads::start(std::move_only_function<void(std::stop_token)> body) {
    // Declared before the lock so that the finished threads are joined after it is released.
    std::list<Entry> finished;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        // The successor is taken first because splice moves the node into the other list; stepping
        // on from it afterwards would walk that list instead.
        auto next = std::next(it);
        if (it->done->load(std::memory_order_acquire)) {
            finished.splice(finished.end(), entries_, it);
        }
        it = next;
    }
    // The flag is shared between the list entry and the thread, so neither depends on the other's
    // lifetime. It is set as the thread's last step, which keeps the join of a thread marked done
    // short.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::jthread thread([body = std::move(body), done](std::stop_token stop) mutable {
            body(stop);
            done->store(true, std::memory_order_release);
        });
        entries_.push_back(Entry{std::move(done), std::move(thread)});
    } catch (const std::system_error&) {
        // The jthread constructor throws system_error when the system has no thread to give.
        // Nothing has been added to the list then and body has not run, so the caller still owes
        // the page an answer.
        return false;
    }
    return true;
}

namespace {

// The handle id under "rid": an unsigned integer, as the page got it from updater:check.
Result<std::uint64_t, std::string> rid_argument(const framework::Command& command) {
    const nlohmann::json& args = command.args();
    // Arguments that are not an object yield end() and so get the same rejection as an object
    // without the member.
    auto found = args.is_object() ? args.find("rid") : args.end();
    if (found == args.end()) {
        return fail(command.name() + " expects a rid");
    }
    // The JSON parser stores 3 as unsigned, but -1 as signed and 3.0 as floating point, so the
    // latter two are rejected here rather than converted to some other id.
    if (!found->is_number_unsigned()) {
        return fail(command.name() + " expects the rid as an unsigned integer");
    }
    return found->get<std::uint64_t>();
}

std::string unknown_rid_text(std::uint64_t rid) {
    return "the resource id " + std::to_string(rid) + " is not open";
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Each inner pair starts with a string, which makes the JSON library build an object rather than
// an array: a chunk of 4096 bytes becomes {"event":"chunk","length":4096}. An unknown content
// length is sent as null, not left out.
nlohmann::json event_message(const updater::DownloadEvent& event) {
    struct Visitor {
        nlohmann::json operator()(const updater::DownloadStarted& started) const {
            return {
                {"event", "started"},
                {"content_length", started.content_length ? nlohmann::json(*started.content_length)
                                                          : nlohmann::json(nullptr)}};
        }
        nlohmann::json operator()(const updater::DownloadChunk& chunk) const {
            return {{"event", "chunk"}, {"length", chunk.length}};
        }
        nlohmann::json operator()(const updater::DownloadFinished&) const {
            return {{"event", "finished"}};
        }
    };
    return std::visit(Visitor{}, event);
}

// Parameters by value: the coroutine frame owns what it sends.
asio::awaitable<Result<void, framework::ChannelError>> send_owned(
    std::shared_ptr<framework::Channel> channel, std::vector<std::uint8_t> bytes) {
    co_return co_await channel->send(bytes);
}

// Forwards download progress to the page from the download's own thread, waiting for each send
// so that a slow page holds the download back instead of letting messages pile up. Once the page
// stops listening the install goes on without progress messages.
class ProgressForwarder {
  public:
    ProgressForwarder(asio::any_io_executor executor, framework::Channel channel)
        : executor_(std::move(executor)),
          channel_(std::make_shared<framework::Channel>(std::move(channel))) {}

    void operator()(const updater::DownloadEvent& event) {
        if (!listening_) {
            return;
        }
        const std::string text = event_message(event).dump();
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        try {
            // get() blocks the download's thread until the send has completed and rethrows what
            // the coroutine threw. A failed send and an exception both clear listening_ for good,
            // so later events return at once and the download itself is not affected.
            auto sent =
                asio::co_spawn(executor_, send_owned(channel_, std::move(bytes)), asio::use_future)
                    .get();
            listening_ = sent.has_value();
        } catch (const std::exception&) {
            listening_ = false;
        }
    }

  private:
    asio::any_io_executor executor_;
    std::shared_ptr<framework::Channel> channel_;
    bool listening_ = true;
};

}  // namespace

// True means that the command was recognised and answered, even if by a rejection; false is kept
// for operations this plugin does not have. A second close of the same id is rejected as not open.
bool ResourcesPlugin::handle(std::string_view operation, framework::Command& command) {
    if (operation != "close") {
        return false;
    }
    auto rid = rid_argument(command);
    if (!rid) {
        command.reject(std::move(rid.error()));
    } else if (!table_->close(*rid)) {
        command.reject(unknown_rid_text(*rid));
    } else {
        command.resolve(nullptr);
    }
    return true;
}

UpdaterPlugin::UpdaterPlugin(updater::UpdaterConfig config, std::shared_ptr<ResourceTable> table)
    : config_(std::move(config)), table_(std::move(table)) {}

bool UpdaterPlugin::handle(std::string_view operation, framework::Command& command) {
    if (operation == "check") {
        check(command);
    } else if (operation == "download_and_install") {
        download_and_install(command);
    } else {
        return false;
    }
    return true;
}

void UpdaterPlugin::check(framework::Command& command) {
    // Kept outside the thread body as well as copied into it, because body is gone once start has
    // failed and the rejection below still needs a responder.
    const framework::Responder responder = command.responder();
    std::string current_version = command.app().info().version;
    const bool started = threads_.start(
        [this, responder, current_version = std::move(current_version)](std::stop_token stop) {
            // There are three outcomes: an error, an empty optional when nothing newer exists, and
            // a release. Hence the double dereference further down, first through the Result and
            // then through the optional.
            auto found = updater::check(config_, current_version, stop);
            if (!found) {
                responder.reject(std::move(found.error().message));
                return;
            }
            if (!*found) {
                responder.resolve(nullptr);
                return;
            }
            auto update = std::make_shared<const updater::Update>(std::move(**found));
            nlohmann::json answer = {{"current_version", update->current_version()},
                                     {"version", update->version()},
                                     {"date", optional_text(update->date())},
                                     {"notes", optional_text(update->notes())}};
            // This comes last because it gives the pointer away; the answer's other fields must be
            // read from the update before that.
            answer["rid"] = table_->add(std::move(update));
            responder.resolve(answer);
        });
    if (!started) {
        responder.reject("unable to start the update check");
    }
}

void UpdaterPlugin::download_and_install(framework::Command& command) {
    auto rid = rid_argument(command);
    if (!rid) {
        command.reject(std::move(rid.error()));
        return;
    }
    // This reference is captured by the thread, so closing the handle during the download neither
    // stops it nor frees the release.
    auto update = table_->find(*rid);
    if (!update) {
        command.reject(unknown_rid_text(*rid));
        return;
    }
    // The channel is taken only after the id has proved valid, so a stale id is rejected without
    // touching it.
    auto channel = command.take_channel("channel");
    if (!channel) {
        command.reject(std::move(channel.error()));
        return;
    }
    const framework::Responder responder = command.responder();
    // The forwarder waits on the worker pool; it only ever runs on the download's own thread.
    auto forwarder =
        std::make_shared<ProgressForwarder>(command.app().executor(), std::move(*channel));
    const bool started =
        threads_.start([responder, update, forwarder](std::stop_token stop) mutable {
            // Refers to the body's own forwarder, so the callback must not be used after the reset
            // below; download_and_install has returned by then.
            const updater::ProgressCallback progress =
                [&forwarder](const updater::DownloadEvent& event) { (*forwarder)(event); };
            auto installed = updater::download_and_install(*update, progress, stop);
            // Ends the channel before the answer, so the page has every message when it settles.
            forwarder.reset();
            if (!installed) {
                responder.reject(std::move(installed.error().message));
                return;
            }
            responder.resolve(nullptr);
        });
    if (!started) {
        responder.reject("unable to start the update download");
    }
}

}  // namespace talvik::shell

#pragma once

// What the shell's tests share: a worker pool to run command coroutines on, a state over a
// temporary configuration folder, recording stand-ins for the page's events and channels, and
// SSH sessions made by hand (queues, prompts, close signal) with no server behind them.

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_state.hpp"
#include "dispatch.hpp"
#include "model/credentials/secret_facade.hpp"
#include "ports.hpp"
#include "runtime/close_signal.hpp"
#include "runtime/queue.hpp"
#include "runtime/worker_pool.hpp"
#include "support/temp_folder.hpp"

namespace talvik::shell::testing {

template <class T>
T run_on(runtime::WorkerPool& pool, asio::awaitable<T> task) {
    return asio::co_spawn(pool.executor(), std::move(task), asio::use_future).get();
}

// A secret store that is never there.
class NoKeyring final : public model::SecretFacade {
  public:
    Result<std::unique_ptr<model::SecretEntry>, model::SecretFailure> open_entry(
        std::string_view, std::string_view) override {
        return fail(model::SecretFailure::not_accessible("no keyring in this test"));
    }
};

struct Fixture {
    explicit Fixture(
        std::shared_ptr<model::SecretFacade> secrets = model::make_in_memory_secret_facade())
        : facade(secrets),
          credentials(
              std::make_shared<const model::CredentialStore>("io.quillmar.talvik", secrets)) {}

    std::shared_ptr<AppState> make_state() {
        return build_app_state(folder.path(), credentials, pool.executor());
    }

    // One command as the page would call it, and the same run through the table to its end.
    CallContext make_call(const std::shared_ptr<AppState>& state, std::string command,
                          std::string body_json, bool bytes_body = false);
    CommandOutcome call(const std::shared_ptr<AppState>& state, std::string command,
                        std::string body_json, bool bytes_body = false);

    talvik::testing::TempFolder folder{"talvik-shell-"};
    runtime::WorkerPool pool{2};
    std::shared_ptr<model::SecretFacade> facade;
    model::SharedCredentialStore credentials;
};

struct RecordedEvent {
    std::string name;
    nlohmann::json payload;
};

// What the page would have seen, in order: events and clipboard writes in one list.
class RecordingEvents final : public EventSink {
  public:
    void emit(std::string_view name, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        log_.push_back({std::string(name), payload});
        changed_.notify_all();
    }
    bool write_clipboard(std::string text) override {
        std::lock_guard lock(mutex_);
        log_.push_back({"<clipboard>", nlohmann::json(text)});
        return true;
    }
    std::vector<RecordedEvent> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> log_;
};

// Records messages; refuses every message from `fail_from` on (counting from 0).
class RecordingChannel final : public OutputChannel {
  public:
    struct Log {
        std::mutex mutex;
        std::vector<std::vector<std::uint8_t>> messages;
        std::size_t refused = 0;
        bool dropped = false;
    };
    RecordingChannel(std::shared_ptr<Log> log, std::size_t fail_from = SIZE_MAX)
        : log_(std::move(log)), fail_from_(fail_from) {}
    ~RecordingChannel() override {
        std::lock_guard lock(log_->mutex);
        log_->dropped = true;
    }
    asio::awaitable<bool> send(std::vector<std::uint8_t> message) override {
        std::lock_guard lock(log_->mutex);
        if (log_->messages.size() >= fail_from_) {
            ++log_->refused;
            co_return false;
        }
        log_->messages.push_back(std::move(message));
        co_return true;
    }

  private:
    std::shared_ptr<Log> log_;
    std::size_t fail_from_;
};

// An SSH session with no task: the test plays the task's part through the other ends.
struct FakeSshSession {
    ShellSshSession entry;
    // Reset to play the task's end.
    std::optional<runtime::Sender<session::SessionEvent>> events;
    std::optional<session::CommandReceiver> commands;
    std::optional<runtime::CloseReceiver> close;
};

FakeSshSession make_fake_ssh_session(std::string session_id, std::string host_id);

// Waits (without a time limit on the result) until `done` holds, polling.
template <class Predicate>
bool eventually(Predicate done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace talvik::shell::testing

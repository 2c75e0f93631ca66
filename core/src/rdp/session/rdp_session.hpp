#pragma once

// RDP sessions as the rest of the system sees them: the manager that starts them, the handle
// through which the shell reaches a running session, and what a session task is given.
//
// Every session runs on a thread of its own, from start to end, and that thread is the only
// place its protocol state (the RDP stack's instance, the desktop image, the input state, the
// clipboard) is touched. Everything else talks to it through three pieces kept in the handle: a
// bounded command queue, a bounded event queue, and a raise-only shutdown flag. The task ends
// when the flag is raised, when it is told to disconnect, when every handle is gone (its command
// queue closes), or when the connection ends; it then removes itself from the registry.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.hpp"
#include "model/credentials/credential_store.hpp"
#include "model/records/host_profile.hpp"
#include "rdp/session/network/rdp_address.hpp"
#include "rdp/session/rdp_command.hpp"
#include "rdp/session/rdp_error.hpp"
#include "rdp/session/rdp_event_sending.hpp"
#include "rdp/session/rdp_prompt.hpp"
#include "runtime/close_signal.hpp"
#include "runtime/mutex.hpp"
#include "runtime/queue.hpp"

namespace talvik::rdp {

using SharedRdpEventReceiver = std::shared_ptr<runtime::Mutex<RdpEventReceiver>>;

// Copying a handle copies the identifier and shares everything else.
struct RdpSessionHandle {
    // "rdp-" + the profile's id + "-" + nanoseconds since 1970.
    std::string session_id;
    RdpCommandSender commands;
    // One drainer at a time (in practice the shell's event forwarder).
    SharedRdpEventReceiver events;
    // Only ever raised, by close_rdp_session.
    runtime::CloseSender shutdown;
};

using RdpSessionMap = std::map<std::string, RdpSessionHandle, std::less<>>;
using RdpSessionRegistry = std::shared_ptr<runtime::Mutex<RdpSessionMap>>;

RdpSessionRegistry new_rdp_session_registry();

// How long each wait of a session may last. The defaults are the product's; tests shorten them.
struct RdpTimeLimits {
    std::chrono::steady_clock::duration resolve = resolve_limit;
    std::chrono::steady_clock::duration tcp_connect = tcp_connect_limit;
    // Security negotiation and the TLS handshake. The RDP stack runs both inside one call and
    // shows no boundary between them, so they share one window.
    std::chrono::steady_clock::duration negotiation = std::chrono::seconds(20);
    std::chrono::steady_clock::duration prompt = prompt_answer_limit;
    // Network-level authentication and the rest of the connection sequence.
    std::chrono::steady_clock::duration final_phase = std::chrono::seconds(20);
    // How long after activation a resize waits for the server's display control to come up
    // before it is refused.
    std::chrono::steady_clock::duration display_control_grace = std::chrono::seconds(5);
};

// How long the changes of a paint batch take from the library's end of painting until their
// frame messages are in the event queue. Optional: only kept when a manager is given one.
struct RdpFrameStats {
    std::atomic<std::uint64_t> batches{0};
    std::atomic<std::uint64_t> total_latency_ns{0};
    std::atomic<std::uint64_t> max_latency_ns{0};

    void record(std::chrono::steady_clock::duration latency);
};

// The dedicated threads of the sessions. When the last owner goes, the flag of every session
// still running is raised and its thread joined.
class RdpSessionThreads {
  public:
    RdpSessionThreads() = default;
    RdpSessionThreads(const RdpSessionThreads&) = delete;
    RdpSessionThreads& operator=(const RdpSessionThreads&) = delete;
    ~RdpSessionThreads();

    // False when no thread could be started.
    bool start(runtime::CloseSender shutdown, std::function<void()> body);
    std::size_t running();
    // Waits until no session thread runs any more (tests).
    void wait_idle();

  private:
    struct Entry {
        std::thread thread;
        runtime::CloseSender shutdown;
        bool done = false;
    };
    void reap_locked(std::list<Entry>& finished);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Entry> entries_;
};

struct RdpSessionManager {
    std::filesystem::path known_certs_path;
    RdpSessionRegistry sessions;
    model::SharedCredentialStore credentials;
    std::shared_ptr<RdpSessionThreads> threads;
    RdpTimeLimits limits;
    // Where the RDP stack may keep files of its own; the pin file's folder when empty.
    std::filesystem::path stack_folder;
    std::shared_ptr<RdpFrameStats> frame_stats;
};

RdpSessionManager new_rdp_session_manager(std::filesystem::path known_certs_path,
                                          model::SharedCredentialStore credentials);

// What a session task is given, and owns until it ends.
struct RdpSessionInputs {
    std::string session_id;
    model::HostProfile profile;
    std::filesystem::path known_certs_path;
    std::filesystem::path stack_folder;
    RdpCommandReceiver commands;
    RdpEventSender events;
    runtime::CloseReceiver shutdown;
    model::SharedCredentialStore credentials;
    RdpSessionRegistry sessions;
    RdpTimeLimits limits;
    std::shared_ptr<RdpFrameStats> frame_stats;
};

struct RdpSessionStart {
    std::string session_id;
    RdpSessionHandle handle;
};

// Validates the profile (InvalidHostConfig when it is invalid or not an RDP host), names the
// session, makes its queues and flag, records the handle and starts the task on a thread of its
// own. Nothing is started on a failure.
asio::awaitable<Result<RdpSessionStart, RdpError>> start_rdp_session(
    const RdpSessionManager& manager, model::HostProfile profile);

// Raises the flag, then queues Disconnect, waiting for room. CommandChannelClosed when the task
// has already ended.
asio::awaitable<Result<void, RdpError>> close_rdp_session(const RdpSessionHandle& handle);

// Takes the entry out of the manager's registry and closes it; an unknown identifier is no
// error.
asio::awaitable<void> remove_rdp_session(const RdpSessionManager& manager,
                                         std::string_view session_id);

// The whole session, on the calling thread: the connection, the active session, the release of
// everything, then the removal of its own registry entry.
void rdp_session_task(RdpSessionInputs inputs);

// The connection phase and the active session on the RDP stack; returns once the session has
// ended and its connection and protocol state are released.
void run_rdp_connection(asio::io_context& io, RdpSessionInputs inputs);

}  // namespace talvik::rdp

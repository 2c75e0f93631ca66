/*
 * Runs sessions on threads of their own and keeps a registry of handles for reaching them.
 * start_rdp_session records the handle, then gives the inputs to RdpSessionThreads, whose new
 * thread runs rdp_session_task: first the connection, then the removal of the entry. Two locks are
 * involved: the registry's, awaited by coroutines, and the thread list's mutex_, under which an
 * entry is added, marked done and taken out. Closing a session does not join its thread; a later
 * start or the destructor does.
 */
#include "rdp/session/rdp_session.hpp"

#include <algorithm>
#include <asio/io_context.hpp>
#include <exception>
#include <system_error>
#include <utility>

#include "rdp/session/config/rdp_config.hpp"
#include "rdp/session/rdp_blocking.hpp"

namespace talvik::rdp {

// Every value that lives across a suspension is named here, never a temporary of the co_await
// expression: g++ 12 mishandles such temporaries when they have destructors.

RdpSessionRegistry new_rdp_session_registry() {
    return std::make_shared<runtime::Mutex<RdpSessionMap>>();
}

void RdpFrameStats::record(std::chrono::steady_clock::duration latency) {
    // A negative latency counts as 0; cast to unsigned it would become a huge value.
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count()));
    batches.fetch_add(1);
    total_latency_ns.fetch_add(ns);
    std::uint64_t seen = max_latency_ns.load();
    // A failed exchange reloads seen, so the loop ends once another thread has stored a larger
    // maximum: with ns 8 and seen 5, a concurrent 9 makes the exchange fail, and 8 > 9 stops the
    // loop.
    while (ns > seen && !max_latency_ns.compare_exchange_weak(seen, ns)) {
    }
}

RdpSessionThreads::~RdpSessionThreads() {
    std::list<Entry> all;
    {
        std::lock_guard lock(mutex_);
        for (Entry& entry : entries_) (void)entry.shutdown.raise();
        // The swap keeps the nodes at their addresses, which running threads still point to. The
        // joins wait until the lock is released, since a finishing thread needs mutex_ to set
        // done.
        all.swap(entries_);
    }
    for (Entry& entry : all) {
        if (entry.thread.joinable()) entry.thread.join();
    }
}

// The caller holds mutex_. The next position is taken before the splice, because afterwards the
// iterator belongs to the finished list.
void RdpSessionThreads::reap_locked(std::list<Entry>& finished) {
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        if (entry->done) {
            auto next = std::next(entry);
            finished.splice(finished.end(), entries_, entry);
            entry = next;
        } else {
            ++entry;
        }
    }
}

bool RdpSessionThreads::start(runtime::CloseSender shutdown, std::function<void()> body) {
    std::list<Entry> finished;
    {
        std::lock_guard lock(mutex_);
        reap_locked(finished);
    }
    // Joined without the lock, so other callers are not held up; these threads have already run
    // their bodies.
    for (Entry& entry : finished) entry.thread.join();

    // Held until the thread object is stored: a very short body then blocks at done_lock, and no
    // other start can reap the entry before there is a thread to join.
    std::unique_lock lock(mutex_);
    entries_.push_back(Entry{std::thread(), std::move(shutdown), false});
    Entry* entry = &entries_.back();
    try {
        // The entry stays in the list (and at this address) until the thread is done with it.
        entry->thread = std::thread([this, entry, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // Our code reports errors as values; a stray exception ends this session only.
            }
            std::lock_guard done_lock(mutex_);
            entry->done = true;
            changed_.notify_all();
        });
    } catch (const std::system_error&) {
        entries_.pop_back();
        return false;
    }
    return true;
}

// Finished threads stay in the list until a later start reaps them, so its size alone would count
// too many.
std::size_t RdpSessionThreads::running() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Entry& entry : entries_) count += entry.done ? 0 : 1;
    return count;
}

void RdpSessionThreads::wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] {
        for (const Entry& entry : entries_) {
            if (!entry.done) return false;
        }
        return true;
    });
}

RdpSessionManager new_rdp_session_manager(std::filesystem::path known_certs_path,
                                          model::SharedCredentialStore credentials) {
    RdpSessionManager manager;
    manager.known_certs_path = std::move(known_certs_path);
    manager.sessions = new_rdp_session_registry();
    manager.credentials = std::move(credentials);
    manager.threads = std::make_shared<RdpSessionThreads>();
    return manager;
}

asio::awaitable<Result<RdpSessionStart, RdpError>> start_rdp_session(
    const RdpSessionManager& manager, model::HostProfile profile) {
    if (!profile.validate() || profile.protocol != model::HostProtocol::rdp) {
        co_return fail(RdpError::InvalidHostConfig);
    }
    std::string session_id = "rdp-" + profile.id + "-" + std::to_string(unix_time_nanos());

    auto [command_sender, command_receiver] =
        runtime::make_bounded_queue<RdpCommand>(rdp_command_queue_capacity);
    auto [event_sender, event_receiver] =
        runtime::make_bounded_queue<RdpEvent>(rdp_event_queue_capacity);
    auto [shutdown_sender, shutdown_receiver] = runtime::make_close_signal();

    RdpSessionHandle handle{
        session_id,
        command_sender,
        std::make_shared<runtime::Mutex<RdpEventReceiver>>(std::move(event_receiver)),
        shutdown_sender,
    };
    {
        // Recorded before the thread starts: a session that ends at once must find its entry to
        // remove, or the handle would stay behind. The block lets go of the lock before the start.
        auto locking = manager.sessions->lock();
        auto guard = co_await std::move(locking);
        if (guard) (**guard).insert_or_assign(session_id, handle);
    }

    RdpSessionInputs inputs{
        session_id,
        std::move(profile),
        manager.known_certs_path,
        manager.stack_folder,
        std::move(command_receiver),
        std::move(event_sender),
        std::move(shutdown_receiver),
        manager.credentials,
        manager.sessions,
        manager.limits,
        manager.frame_stats,
    };
    // std::function needs a copyable callable. Copies of this one share the same inputs, which the
    // single run moves out.
    auto task = std::make_shared<RdpSessionInputs>(std::move(inputs));
    const bool started =
        manager.threads->start(shutdown_sender, [task] { rdp_session_task(std::move(*task)); });
    if (!started) {
        // No task will ever read the queues: take the entry out again.
        auto locking = manager.sessions->lock();
        auto guard = co_await std::move(locking);
        if (guard) (**guard).erase(session_id);
        co_return fail(RdpError::IoFailure);
    }
    co_return RdpSessionStart{std::move(session_id), std::move(handle)};
}

asio::awaitable<Result<void, RdpError>> close_rdp_session(const RdpSessionHandle& handle) {
    (void)handle.shutdown.raise();
    // A copy, so the send does not depend on the caller's handle while it waits for room.
    RdpCommandSender commands = handle.commands;
    auto send = commands.send(RdpCommand{RdpDisconnectCommand{}});
    auto sent = co_await std::move(send);
    if (!sent) co_return fail(RdpError::CommandChannelClosed);
    co_return Result<void, RdpError>();
}

// session_id is a view that is read after the wait for the lock, so the caller must keep its text
// alive until then.
asio::awaitable<void> remove_rdp_session(const RdpSessionManager& manager,
                                         std::string_view session_id) {
    RdpSessionRegistry sessions = manager.sessions;
    auto locking = sessions->lock();
    auto guard = co_await std::move(locking);
    if (!guard) co_return;
    auto entry = (**guard).find(session_id);
    if (entry == (**guard).end()) co_return;
    RdpSessionHandle handle = std::move(entry->second);
    (**guard).erase(entry);
    // Under the registry's lock: the flag goes up before the wait for room, so a task that does
    // not read its commands ends on the flag and the send then fails at once.
    auto closing = close_rdp_session(handle);
    (void)co_await std::move(closing);
}

namespace {

// Finds nothing when remove_rdp_session took the entry first. The arguments are taken by value, so
// the coroutine owns them while it waits.
asio::awaitable<void> remove_own_entry(RdpSessionRegistry sessions, std::string session_id) {
    auto locking = sessions->lock();
    auto guard = co_await std::move(locking);
    if (!guard) co_return;
    auto entry = (**guard).find(session_id);
    if (entry == (**guard).end()) co_return;
    RdpSessionHandle released = std::move(entry->second);
    (**guard).erase(entry);
}

}  // namespace

void rdp_session_task(RdpSessionInputs inputs) {
    asio::io_context io;
    // Both are copied out before inputs is moved away, since the removal needs them after the
    // connection is over.
    const std::string session_id = inputs.session_id;
    RdpSessionRegistry sessions = inputs.sessions;
    try {
        // Takes everything else along and releases it, the queues' ends included, on return.
        run_rdp_connection(io, std::move(inputs));
    } catch (...) {
        // A library exception must not take the process down; the session has ended.
    }
    // A try block of its own, so the entry is also removed after the connection ended with an
    // exception.
    try {
        block_on(io, remove_own_entry(std::move(sessions), session_id));
    } catch (...) {
    }
}

}  // namespace talvik::rdp

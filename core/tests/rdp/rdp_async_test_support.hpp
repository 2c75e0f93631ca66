#pragma once

// Driving the session's coroutines from a test: one io_context run on the test's thread, with
// a guard against a coroutine that never ends. No test measures time.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <utility>
#include <vector>

#include "rdp/session/rdp_event.hpp"
#include "runtime/queue.hpp"

namespace talvik::rdp::testing {

inline constexpr std::chrono::seconds deadlock_guard{20};

template <class T>
std::future<T> spawn(asio::io_context& io, asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future);
}

// Runs whatever is ready, without waiting for anything outside.
inline void settle(asio::io_context& io) {
    io.restart();
    io.poll();
}

// Runs until every spawned coroutine has ended (or the guard expires).
inline void run(asio::io_context& io) {
    io.restart();
    io.run_for(deadlock_guard);
}

// The future's value is set on Asio's system executor, a thread of its own, so it may land just
// after the io_context has run out of work: wait for it (the guard only stops a hung test).
template <class T>
T result_of(std::future<T>& future) {
    if (future.wait_for(deadlock_guard) != std::future_status::ready) {
        ADD_FAILURE() << "coroutine did not end";
        std::terminate();
    }
    return future.get();
}

template <class T>
T run_to_end(asio::io_context& io, asio::awaitable<T> task) {
    auto future = spawn(io, std::move(task));
    run(io);
    return result_of(future);
}

// Everything buffered in the event queue, oldest first.
inline std::vector<RdpEvent> drain_events(runtime::Receiver<RdpEvent>& receiver) {
    std::vector<RdpEvent> events;
    while (auto event = receiver.try_receive()) {
        events.push_back(std::move(*event));
    }
    return events;
}

}  // namespace talvik::rdp::testing

#pragma once

// Helpers for the prompt tests. The waits here are deadlock guards only; no test measures time.

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstddef>
#include <future>
#include <string_view>
#include <utility>
#include <variant>

#include "session/prompts/prompt_answer.hpp"

namespace talvik::session::testing {

inline constexpr std::chrono::seconds deadlock_guard{20};

template <class T>
std::future<T> spawn(asio::io_context& io, asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future);
}

// Runs the io_context until every spawned task has ended (or the guard expires).
inline void run(asio::io_context& io) {
    io.restart();
    io.run_for(deadlock_guard);
}

// The future's value is set on Asio's system executor, a thread of its own, so it may land just
// after run() returns: wait for it (bounded) rather than expect it at once.
template <class T>
T result_of(std::future<T>& future) {
    if (future.wait_for(deadlock_guard) != std::future_status::ready) {
        ADD_FAILURE() << "task did not end";
        std::terminate();
    }
    return future.get();
}

// A secret answer whose storage stays observable: wiping keeps the storage in place, so after a
// refused answer its bytes can be inspected while the answer object lives.
struct WatchedSecret {
    PromptAnswer answer;
    const char* storage = nullptr;
    std::size_t capacity = 0;

    explicit WatchedSecret(std::string_view text)
        : answer(PromptAnswer::secret(SecretString(text))) {
        const auto& secret = std::get<PromptAnswer::Secret>(answer.value).text;
        storage = secret.storage();
        capacity = secret.capacity();
    }

    // True when the answer still holds the same storage and every byte of it is zero.
    bool wiped() const {
        const auto* secret = std::get_if<PromptAnswer::Secret>(&answer.value);
        return secret != nullptr && secret->text.storage() == storage && secret->text.empty() &&
               capacity > 0 &&
               std::all_of(storage, storage + capacity, [](char c) { return c == 0; });
    }
};

}  // namespace talvik::session::testing

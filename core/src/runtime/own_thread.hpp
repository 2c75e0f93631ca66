#pragma once

// A blocking library call run on a thread of its own and awaited without holding a worker: for
// calls that may wait on something outside our control, such as libssh talking to its agent with
// blocking reads inside ssh_userauth_agent().
//
//   auto answer = co_await run_on_own_thread([session] { return ssh_userauth_agent(session, 0); },
//                                            [&proxy] { proxy.abandon(); });
//
// Such a call cannot be cancelled by itself. A cancelled wait therefore runs `interrupt`, which
// must make the call return at once (by closing what it waits on), and then waits for that return
// before it ends with OwnThreadError::cancelled; the call's result is dropped. The same happens
// when the awaiting coroutine is destroyed while it waits. `interrupt` may run on any thread.

#include <asio/awaitable.hpp>
#include <functional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "runtime/reply_slot.hpp"

namespace talvik::runtime {

enum class OwnThreadError {
    // The wait was cancelled; the call was interrupted and has returned.
    cancelled,
    // No thread could be started; the call did not run.
    unavailable,
};

constexpr bool is_cancellation(OwnThreadError error) {
    return error == OwnThreadError::cancelled;
}

namespace detail {

// Interrupts and joins a call's thread that is still running when its waiter goes.
class CallThread {
  public:
    CallThread(std::thread thread, std::function<void()> interrupt)
        : thread_(std::move(thread)), interrupt_(std::move(interrupt)) {}
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;
    ~CallThread() { stop(); }

    // The call has delivered its result: its thread is about to end.
    void join() { thread_.join(); }
    void stop() {
        if (thread_.joinable()) {
            if (interrupt_) {
                interrupt_();
            }
            thread_.join();
        }
    }

  private:
    std::thread thread_;
    std::function<void()> interrupt_;
};

}  // namespace detail

template <class Call>
requires std::is_nothrow_invocable_v<Call&>
    asio::awaitable<Result<std::invoke_result_t<Call&>, OwnThreadError>> run_on_own_thread(
        Call call, std::function<void()> interrupt) {
    using Value = std::invoke_result_t<Call&>;
    auto slot = make_reply_slot<Value>();
    std::thread thread;
    try {
        thread = std::thread([call = std::move(call), reply = std::move(slot.sender)]() mutable {
            (void)reply.send(call());
        });
    } catch (const std::system_error&) {
        co_return fail(OwnThreadError::unavailable);
    }
    detail::CallThread running(std::move(thread), std::move(interrupt));
    auto got = co_await slot.receiver.receive();
    if (got) {
        running.join();
        co_return std::move(*got);
    }
    running.stop();
    co_return fail(OwnThreadError::cancelled);
}

}  // namespace talvik::runtime

#pragma once

// A raise-only close signal: a flag that starts lowered, can only be raised, and wakes everyone
// waiting for it when it is.
//
//   auto [close, closed] = make_close_signal();
//   // the task waits:        co_await closed.wait();
//   // anyone, any thread:    close.raise();
//
// Both ends are copyable and counted. raise() reports whether any receiving end was still there
// to see it (the flag is raised either way), so "tell the task to stop" can learn that the task
// has already ended. A wait ends with success once the flag is raised (at once if it already
// is), with SignalError::abandoned once every sending end is gone without raising it (it can
// never be raised any more), or with SignalError::cancelled.
//
// In a loop that races wait() against other sources every pass, an abandoned signal completes
// at once every time: treat abandoned as "stop watching this signal".

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>
#include <mutex>

#include "common/result.hpp"
#include "runtime/detail/wait_list.hpp"

namespace talvik::runtime {

enum class SignalError {
    // raise(): no receiving end is left.
    no_listener,
    // wait(): every sending end is gone and the flag was never raised.
    abandoned,
    // wait(): the wait was cancelled.
    cancelled,
};

constexpr bool is_cancellation(SignalError error) {
    return error == SignalError::cancelled;
}

namespace detail {

class CloseCore : public std::enable_shared_from_this<CloseCore> {
  public:
    using Outcome = Result<void, SignalError>;
    using List = WaitList<Outcome>;

    void add_sender();
    void drop_sender();
    void add_receiver();
    void drop_receiver();

    Outcome raise();
    bool raised() const { return raised_.load(std::memory_order_acquire); }

    void enqueue(List::Pointer node);
    void cancel(const List::Pointer& node);

  private:
    mutable std::mutex mutex_;
    std::atomic<bool> raised_{false};
    std::size_t senders_ = 0;
    std::size_t receivers_ = 0;
    List waiters_;
};

}  // namespace detail

struct CloseSignal;
CloseSignal make_close_signal();

class CloseSender {
  public:
    CloseSender(const CloseSender& other);
    CloseSender& operator=(const CloseSender& other);
    CloseSender(CloseSender&& other) noexcept = default;
    CloseSender& operator=(CloseSender&& other) noexcept;
    ~CloseSender();

    // Raises the flag and wakes every waiter. Fails with no_listener when no receiving end is
    // left; the flag is raised all the same. A moved-from sender reports no_listener.
    Result<void, SignalError> raise() const;
    bool is_raised() const;

  private:
    friend CloseSignal make_close_signal();
    explicit CloseSender(std::shared_ptr<detail::CloseCore> core);
    void release();

    std::shared_ptr<detail::CloseCore> core_;
};

class CloseReceiver {
  public:
    using Outcome = Result<void, SignalError>;

    CloseReceiver(const CloseReceiver& other);
    CloseReceiver& operator=(const CloseReceiver& other);
    CloseReceiver(CloseReceiver&& other) noexcept = default;
    CloseReceiver& operator=(CloseReceiver&& other) noexcept;
    ~CloseReceiver();

    bool is_raised() const;

    template <class Token = asio::use_awaitable_t<>>
    auto async_wait(Token&& token = {}) const {
        return asio::async_initiate<Token, void(Outcome)>(
            [core = core_](auto handler) {
                if (!core) {
                    detail::complete_now(std::move(handler), Outcome(fail(SignalError::abandoned)));
                    return;
                }
                detail::start_wait<Outcome>(core, std::move(handler));
            },
            token);
    }

    asio::awaitable<Outcome> wait() const { return async_wait(asio::use_awaitable); }

  private:
    friend CloseSignal make_close_signal();
    explicit CloseReceiver(std::shared_ptr<detail::CloseCore> core);
    void release();

    std::shared_ptr<detail::CloseCore> core_;
};

struct CloseSignal {
    CloseSender sender;
    CloseReceiver receiver;
};

CloseSignal make_close_signal();

}  // namespace talvik::runtime

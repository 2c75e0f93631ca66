#pragma once

// The waiting half of every primitive in this folder: a completion handler parked until some
// other thread hands it a result.
//
// Three rules keep the primitives safe to use from several threads and io_contexts:
// - A result is never delivered inline. complete() posts the handler to the executor associated
//   with it, so the thread that frees a waiter (often while it still holds a primitive's lock)
//   never runs the waiter's code, and a coroutine always resumes on its own executor (its strand
//   when it has one). A caller that returns to its executor at once may have the handler
//   deferred instead (Resume::after_caller, resume.hpp).
// - A parked handler keeps its executor's work count up, like a pending socket or timer
//   operation, so io_context::run() does not return while something still waits.
// - A parked handler is registered with the execution context it will resume on and is destroyed
//   unrun when that context shuts down (parking_lot.hpp).

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/defer.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/system_executor.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/detail/parking_lot.hpp"
#include "runtime/resume.hpp"

namespace talvik::runtime::detail {

template <class R>
class Parked {
  public:
    Parked() = default;
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;
    virtual ~Parked() = default;

    // Delivers the result through the handler's executor. Called at most once, never under a lock
    // that the handler might take.
    virtual void complete(R result, Resume resume) = 0;
    void complete(R result) { complete(std::move(result), Resume::posted); }

    // True once the handler's execution context has shut down and destroyed it: nothing handed
    // to it would ever be seen, so a primitive skips it rather than give it an item.
    virtual bool abandoned() const = 0;
};

// Handlers are move-constructible only, so std::optional::swap does not apply.
template <class T>
void move_out(std::optional<T>& from, std::optional<T>& to) {
    if (from) {
        to.emplace(std::move(*from));
        from.reset();
    }
}

template <class R, class Handler>
class ParkedHandler final : public Parked<R> {
  public:
    explicit ParkedHandler(Handler handler) : slot_(std::make_shared<Slot>()) {
        auto executor =
            asio::prefer(asio::get_associated_executor(handler, asio::system_executor()),
                         asio::execution::outstanding_work.tracked);
        registry_ = parking_registry_for(executor);
        slot_->executor.emplace(std::move(executor));
        slot_->handler.emplace(std::move(handler));
        if (!registry_->add(slot_)) {
            registry_.reset();
        }
    }

    ~ParkedHandler() override {
        if (registry_) {
            registry_->remove(slot_.get());
        }
    }

    bool abandoned() const override { return slot_->abandoned.load(std::memory_order_acquire); }

    using Parked<R>::complete;
    void complete(R result, Resume resume) override {
        std::optional<Executor> executor;
        std::optional<Handler> handler;
        {
            std::lock_guard lock(slot_->mutex);
            move_out(slot_->executor, executor);
            move_out(slot_->handler, handler);
        }
        if (!handler) {
            return;  // abandoned by its context's shutdown
        }
        auto resumption = [handler = std::move(*handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        };
        if (resume == Resume::after_caller) {
            asio::defer(*executor, std::move(resumption));
        } else {
            asio::post(*executor, std::move(resumption));
        }
    }

  private:
    using Executor = std::decay_t<decltype(asio::prefer(
        std::declval<asio::associated_executor_t<Handler, asio::system_executor>>(),
        asio::execution::outstanding_work.tracked))>;

    struct Slot final : Abandonable {
        void abandon() noexcept override {
            // The handler goes before the executor, whose tracked work it may still need.
            std::optional<Executor> dropped_executor;
            std::optional<Handler> dropped_handler;
            {
                std::lock_guard lock(mutex);
                if (handler) {
                    abandoned.store(true, std::memory_order_release);
                }
                move_out(executor, dropped_executor);
                move_out(handler, dropped_handler);
            }
        }

        std::mutex mutex;
        std::atomic<bool> abandoned{false};
        std::optional<Executor> executor;
        std::optional<Handler> handler;
    };

    std::shared_ptr<Slot> slot_;
    std::shared_ptr<ParkingRegistry> registry_;
};

template <class R, class Handler>
std::unique_ptr<Parked<R>> park(Handler&& handler) {
    return std::make_unique<ParkedHandler<R, std::decay_t<Handler>>>(
        std::forward<Handler>(handler));
}

// Every cancellation type ends a wait: giving up a wait has no side effect, so terminal, partial
// and total cancellation are all honoured the same way.
inline bool asks_to_cancel(asio::cancellation_type_t type) {
    return (type & asio::cancellation_type::all) != asio::cancellation_type::none;
}

// Connects a cancellation hook to the handler's slot, if it has one. Must run before the waiter
// becomes visible to other threads: the slot belongs to the waiter's executor, and once another
// thread can complete the waiter, the waiter may resume and reuse its slot at any moment.
template <class Handler, class Hook>
void on_cancel(Handler& handler, Hook hook) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
        slot.template emplace<Hook>(std::move(hook));
    }
}

}  // namespace talvik::runtime::detail

#pragma once

// Parked handlers belong to the execution context they will resume on, like Asio's own pending
// operations. When that context shuts down (an io_context being destroyed), every handler
// still parked for it is destroyed without being run: the suspended coroutines are torn down
// with their frames, their outstanding work is released while the context still exists, and a
// primitive that outlives the context can later finish such a waiter harmlessly (its complete()
// finds nothing to run). Without this, a coroutine waiting on a queue that lives in shared state
// would keep its frame (and through it the queue) alive forever, and a late wake-up would post to
// a destroyed io_context.

#include <asio/execution/context_as.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace talvik::runtime::detail {

// A parked handler as the context's shutdown sees it.
class Abandonable {
  public:
    virtual ~Abandonable() = default;
    // Destroys the handler without running it, unless it has already been completed.
    virtual void abandon() noexcept = 0;
};

// The parked handlers of one execution context. Shared between the context's service and every
// parked handler, so neither has to outlive the other.
class ParkingRegistry {
  public:
    // False once the context has shut down; the handler is then simply not tracked.
    bool add(const std::shared_ptr<Abandonable>& parked);
    void remove(const Abandonable* parked);
    // Abandons every tracked handler, outside the registry's lock (tearing down a coroutine frame
    // may park or finish other handlers).
    void shutdown();

  private:
    std::mutex mutex_;
    bool shut_down_ = false;
    std::unordered_map<const Abandonable*, std::weak_ptr<Abandonable>> parked_;
};

class ParkingLot : public asio::execution_context::service {
  public:
    static asio::execution_context::id id;

    explicit ParkingLot(asio::execution_context& context);
    const std::shared_ptr<ParkingRegistry>& registry() const { return registry_; }

  private:
    void shutdown() override;

    std::shared_ptr<ParkingRegistry> registry_;
};

template <class Executor>
std::shared_ptr<ParkingRegistry> parking_registry_for(const Executor& executor) {
    asio::execution_context& context =
        asio::query(executor, asio::execution::context_as<asio::execution_context&>);
    return asio::use_service<ParkingLot>(context).registry();
}

}  // namespace talvik::runtime::detail

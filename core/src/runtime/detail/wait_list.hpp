#pragma once

// The list of parked waiters of one primitive, in arrival order. It is guarded by the owning
// primitive's mutex; a waiter is in the list exactly while it still waits, so whoever removes it
// (a wake-up, a close or a cancellation) is the one that completes it, and it completes once.

#include <list>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/detail/parked.hpp"

namespace talvik::runtime::detail {

template <class R, class Payload = std::monostate>
struct Waiter {
    std::unique_ptr<Parked<R>> parked;
    Payload payload{};
    bool linked = false;
    typename std::list<std::shared_ptr<Waiter>>::iterator position{};
};

template <class R, class Payload = std::monostate>
class WaitList {
  public:
    using Node = Waiter<R, Payload>;
    using Pointer = std::shared_ptr<Node>;

    // Waiters whose execution context has shut down are dropped from the front first, so the
    // next waiter handed something is one that will see it. Waiters that carry a payload (a
    // send's item) stay: their item is still delivered, and it must not be destroyed under the
    // owner's lock.
    bool empty() {
        if constexpr (std::is_trivially_destructible_v<Payload>) {
            while (!nodes_.empty() && nodes_.front()->parked->abandoned()) {
                nodes_.front()->linked = false;
                nodes_.pop_front();
            }
        }
        return nodes_.empty();
    }
    std::size_t size() const { return nodes_.size(); }
    Node& front() { return *nodes_.front(); }
    // Call empty() first.
    const Payload& front_payload() const { return nodes_.front()->payload; }

    void push(Pointer node) {
        nodes_.push_back(std::move(node));
        nodes_.back()->position = std::prev(nodes_.end());
        nodes_.back()->linked = true;
    }

    // Takes the node out if it still waits; false when someone else already took it.
    bool remove(const Pointer& node) {
        if (!node->linked) {
            return false;
        }
        node->linked = false;
        nodes_.erase(node->position);
        return true;
    }

    // Call empty() first.
    Pointer pop_front() {
        Pointer node = std::move(nodes_.front());
        nodes_.pop_front();
        node->linked = false;
        return node;
    }

    std::list<Pointer> take_all() {
        std::list<Pointer> taken;
        taken.swap(nodes_);
        for (auto& node : taken) {
            node->linked = false;
        }
        return taken;
    }

  private:
    std::list<Pointer> nodes_;
};

// The hook a waiter leaves in its cancellation slot. It holds only weak references: the slot
// lives in the waiter's own coroutine frame, which the parked handler keeps alive, so a strong
// reference here would be a cycle. Owner::cancel(node) removes the node if it still waits and
// completes it with the owner's "cancelled" result.
template <class Owner, class Node>
class CancelHook {
  public:
    CancelHook(std::weak_ptr<Owner> owner, std::weak_ptr<Node> node)
        : owner_(std::move(owner)), node_(std::move(node)) {}

    void operator()(asio::cancellation_type_t type) {
        if (!asks_to_cancel(type)) {
            return;
        }
        auto owner = owner_.lock();
        auto node = node_.lock();
        if (owner && node) {
            owner->cancel(node);
        }
    }

  private:
    std::weak_ptr<Owner> owner_;
    std::weak_ptr<Node> node_;
};

// Parks a handler with an owner: connects its cancellation hook first (see on_cancel), then lets
// fill() put the waiter's payload in place, then hands the waiter to Owner::enqueue(node), which
// either completes it at once or links it into a list under the owner's lock.
template <class Outcome, class Payload, class Owner, class Handler, class Fill>
void start_wait(const std::shared_ptr<Owner>& owner, Handler&& handler, Fill&& fill) {
    using Node = Waiter<Outcome, Payload>;
    auto node = std::make_shared<Node>();
    on_cancel(handler, CancelHook<Owner, Node>(owner, node));
    node->parked = park<Outcome>(std::forward<Handler>(handler));
    std::forward<Fill>(fill)(*node);
    owner->enqueue(std::move(node));
}

template <class Outcome, class Owner, class Handler>
void start_wait(const std::shared_ptr<Owner>& owner, Handler&& handler) {
    start_wait<Outcome, std::monostate>(owner, std::forward<Handler>(handler), [](auto&) {});
}

// Completes a handler at once, through its executor, for an operation on a released handle.
template <class Outcome, class Handler>
void complete_now(Handler&& handler, Outcome outcome) {
    park<Outcome>(std::forward<Handler>(handler))->complete(std::move(outcome));
}

}  // namespace talvik::runtime::detail

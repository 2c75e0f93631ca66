/*
 * Tracks parked handlers by weak reference and, when their execution context shuts down, abandons
 * those still registered; the service itself only forwards Asio's shutdown call to the shared
 * registry.
 */
#include "runtime/detail/parking_lot.hpp"

#include <vector>

namespace talvik::runtime::detail {

asio::execution_context::id ParkingLot::id;

bool ParkingRegistry::add(const std::shared_ptr<Abandonable>& parked) {
    std::lock_guard lock(mutex_);
    if (shut_down_) {
        return false;
    }
    parked_.emplace(parked.get(), parked);
    return true;
}

void ParkingRegistry::remove(const Abandonable* parked) {
    std::lock_guard lock(mutex_);
    // Erases nothing if shutdown() has already cleared the map.
    parked_.erase(parked);
}

void ParkingRegistry::shutdown() {
    // These strong references keep each entry alive through abandon(), even if tearing down a
    // frame drops its other owner.
    std::vector<std::shared_ptr<Abandonable>> pending;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock as the snapshot, so a racing add() is either collected below or
        // refused.
        shut_down_ = true;
        pending.reserve(parked_.size());
        for (auto& [key, parked] : parked_) {
            if (auto alive = parked.lock()) {
                pending.push_back(std::move(alive));
            }
        }
        parked_.clear();
    }
    for (auto& parked : pending) {
        parked->abandon();
    }
}

ParkingLot::ParkingLot(asio::execution_context& context)
    : asio::execution_context::service(context), registry_(std::make_shared<ParkingRegistry>()) {}

void ParkingLot::shutdown() {
    registry_->shutdown();
}

}  // namespace talvik::runtime::detail

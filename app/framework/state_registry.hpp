#pragma once

// Managed state: objects that the application hands to the framework once (typically in its
// setup hook) and that every command can then take by type.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace talvik::framework {

class StateRegistry {
  public:
    // Registers `value` under its type, replacing an earlier value of the same type.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::shared_ptr<void> previous;
        {
            std::lock_guard lock(mutex_);
            auto& slot = values_[std::type_index(typeid(T))];
            previous = std::exchange(slot, std::move(value));
        }
    }

    // The value registered under T, or null when none is.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::type_index(typeid(T)));
        if (found == values_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(found->second);
    }

    // Drops every value (at shutdown, so that state holding application handles goes away).
    void clear() {
        std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(values_);
        }
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace talvik::framework

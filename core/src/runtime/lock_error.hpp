#pragma once

namespace talvik::runtime {

// The only way a lock wait fails: it was cancelled before the lock was granted. A cancelled
// waiter leaves the queue; those behind it keep their places.
enum class LockError {
    cancelled,
};

constexpr bool is_cancellation(LockError error) {
    return error == LockError::cancelled;
}

}  // namespace talvik::runtime

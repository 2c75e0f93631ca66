/*
 * Hands out a doubling pause for each reload until the limit is reached.
 */
#include "framework/reload_budget.hpp"

namespace talvik::framework::detail {

std::optional<ReloadBudget::Clock::duration> ReloadBudget::next_reload(Clock::time_point now) {
    if (now - loaded_ >= limits_.fresh_after) {
        reloads_ = 0;
    }
    if (reloads_ >= limits_.reloads) {
        return std::nullopt;
    }
    const Clock::duration pause = limits_.first_pause * (1 << reloads_);
    ++reloads_;
    // Uptime counts from the end of the pause, so the wait itself does not help to restore the
    // budget.
    loaded_ = now + pause;
    return pause;
}

}  // namespace talvik::framework::detail

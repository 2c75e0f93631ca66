#pragma once

// How often a page whose process keeps ending is loaded again. A process that dies at once,
// every time (a graphics driver it cannot start without, a crash early in the page), must not
// be restarted in a tight loop: a few reloads with a growing pause, then none. A page that has
// been up for a good while before it died is treated as new and gets the whole budget again.

#include <chrono>
#include <optional>

namespace talvik::framework::detail {

class ReloadBudget {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        int reloads = 3;                                        // in a row, before giving up
        Clock::duration first_pause = std::chrono::seconds(1);  // doubled for each further one
        Clock::duration fresh_after = std::chrono::minutes(1);  // uptime that restores the budget
    };

    // `loaded` is when the page was first loaded.
    explicit ReloadBudget(Clock::time_point loaded) : ReloadBudget(loaded, Limits{}) {}
    ReloadBudget(Clock::time_point loaded, Limits limits) : limits_(limits), loaded_(loaded) {}

    // The page's process ended at `now`: the pause before the next load, or nothing when the
    // budget is spent.
    std::optional<Clock::duration> next_reload(Clock::time_point now);

    int reloads_in_a_row() const { return reloads_; }

  private:
    Limits limits_;
    Clock::time_point loaded_;
    int reloads_ = 0;
};

}  // namespace talvik::framework::detail

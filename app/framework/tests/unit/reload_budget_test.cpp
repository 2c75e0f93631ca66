#include "framework/reload_budget.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;
using talvik::framework::detail::ReloadBudget;

// A page's life as seconds of uptime before each death, and the pauses (seconds; -1 = given
// up) the budget answers with.
struct Case {
    std::string what;
    std::vector<int> uptimes;
    std::vector<int> pauses;
};

TEST(ReloadBudget, ReloadsAFewTimesWithGrowingPausesAndFreshBudgetsForLongLives) {
    const std::vector<Case> cases = {
        {"dies at once, every time", {0, 0, 0, 0, 0}, {1, 2, 4, -1, -1}},
        {"dies after a few seconds each time", {5, 9, 30, 2}, {1, 2, 4, -1}},
        {"stays up a good while between deaths", {70, 61, 300, 60}, {1, 1, 1, 1}},
        {"a long life in between restores the budget", {0, 0, 120, 0, 0, 0}, {1, 2, 1, 2, 4, -1}},
        {"uptime just short of a minute still counts", {59, 59, 59, 59}, {1, 2, 4, -1}},
    };
    for (const auto& c : cases) {
        auto now = ReloadBudget::Clock::time_point{} + seconds(1000);
        ReloadBudget budget(now);
        std::vector<int> pauses;
        for (const int uptime : c.uptimes) {
            now += seconds(uptime);
            const auto pause = budget.next_reload(now);
            pauses.push_back(
                pause ? static_cast<int>(std::chrono::duration_cast<seconds>(*pause).count()) : -1);
            if (pause) {
                now += *pause;  // the page is loaded again once the pause is over
            }
        }
        EXPECT_EQ(pauses, c.pauses) << c.what;
    }
}

}  // namespace

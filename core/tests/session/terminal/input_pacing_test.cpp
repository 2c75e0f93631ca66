// The pacing of large input against the server's window, step by step: each row gives the window
// the server shows and the time, and what may go out then.

#include "session/terminal/input_pacing.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace talvik::session {
namespace {

using namespace std::chrono_literals;
using Clock = InputPacer::Clock;

constexpr std::uint32_t window = 2u << 20;
constexpr std::size_t limit = input_in_flight_limit;

struct Step {
    std::uint32_t window;   // the server's window at this step
    Clock::duration at;     // since the start
    std::size_t allowed;    // what may go out
    bool write_all = true;  // whether all of it is then written
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

void PrintTo(const Case& value, std::ostream* out) {
    *out << value.name;
}

class InputPacing : public ::testing::TestWithParam<Case> {};

TEST_P(InputPacing, AllowsWhatTheRowSays) {
    InputPacer pacer;
    const auto start = Clock::now();
    std::size_t row = 0;
    for (const Step& step : GetParam().steps) {
        EXPECT_EQ(pacer.allowance(step.window, start + step.at), step.allowed) << "row " << row;
        pacer.sent(step.allowed);
        ++row;
    }
}

const auto patience = input_pacing_patience;

INSTANTIATE_TEST_SUITE_P(
    Cases, InputPacing,
    ::testing::Values(
        Case{"AFreshWindowLetsTheLimitGo", {{window, 0ms, limit}}},
        Case{"ASmallWindowLetsItselfGo", {{1000, 0ms, 1000}}},
        Case{"AtTheLimitNothingMoreGoes",
             {{window, 0ms, limit}, {window - limit, 1ms, 0}, {window - limit, 2ms, 0}}},
        Case{"WindowGivenBackLetsAsMuchGoAgain",
             {{window, 0ms, limit},
              {window - limit, 1ms, 0},
              {window - limit + 20000, 2ms, 20000},
              {window - limit, 3ms, 0}}},
        Case{"AServerThatWaitsForMoreGetsTheRestAfterThePatience",
             {{window, 0ms, limit},
              {window - limit, 0ms, 0},
              {window - limit, patience - 1ms, 0},
              {window - limit, patience, window - limit},
              // Released until the server gives window back; then paced again.
              {window, patience + 1ms, limit}}},
        Case{"AClosedWindowIsNoHold",
             {{1000, 0ms, 1000}, {0, 1ms, 0}, {0, patience * 2, 0}, {1000, patience * 2, 1000}}}),
    [](const ::testing::TestParamInfo<Case>& case_info) { return case_info.param.name; });

TEST(InputPacingRelease, IsDueOnlyWhileHeldBack) {
    InputPacer pacer;
    const auto start = Clock::now();
    EXPECT_FALSE(pacer.release_at());
    pacer.sent(pacer.allowance(window, start));
    EXPECT_FALSE(pacer.release_at());
    EXPECT_EQ(pacer.allowance(window - limit, start + 1ms), 0u);
    ASSERT_TRUE(pacer.release_at());
    EXPECT_EQ(*pacer.release_at(), start + 1ms + input_pacing_patience);
    EXPECT_EQ(pacer.allowance(0, start + 2ms), 0u);
    EXPECT_FALSE(pacer.release_at());
}

}  // namespace
}  // namespace talvik::session

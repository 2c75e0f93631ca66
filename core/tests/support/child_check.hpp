#pragma once

// Runs a check in a child process that is killed when it does not finish in time, so that a call
// which would wait for ever (an open() on a pipe, say) fails the test instead of hanging it.

#include <chrono>
#include <functional>
#include <string>

namespace talvik::testing {

struct ChildOutcome {
    bool finished = false;  // false: killed at the limit (or could not be started)
    bool passed = false;    // the check returned true
    std::string text;       // what the check reported (at most 4 KiB)
};

// `check` returns whether it passed and may fill `text` with what it saw.
ChildOutcome run_checked_child(const std::function<bool(std::string& text)>& check,
                               std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace talvik::testing

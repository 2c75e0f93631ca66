// Start-up failures end the process the way the shell promises: a message on standard error and
// exit status 101, never an abort.

#include "startup.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace talvik::shell::testing {
namespace {

TEST(StartupDeathTest, ConfigurationThatFailsOnItsThreadEndsTheProcessWithStatus101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_on_context_thread([] { throw std::runtime_error("asset table unreadable"); }),
                ::testing::ExitedWithCode(fatal_status),
                "creating the generated application context failed: asset table unreadable");
}

}  // namespace
}  // namespace talvik::shell::testing

#pragma once

// Runs an external program (ssh-keygen, ssh-keyscan, ...) to completion and collects what it
// printed. The program gets the test's environment and stdin from /dev/null unless input is given.

#include <optional>
#include <string>
#include <vector>

namespace talvik::testing {

struct ProgramResult {
    // The exit status, or -1 when the program was killed by a signal or could not be started.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// argv[0] is looked up in PATH.
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::optional<std::string>& input = std::nullopt);

}  // namespace talvik::testing

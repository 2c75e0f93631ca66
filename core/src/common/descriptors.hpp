#pragma once

// Descriptors and program starts. Everything this process opens is close-on-exec, so that a
// program it starts (a restart of itself, an external client) inherits nothing but what it is
// handed on purpose; libraries do not all follow that rule, hence the sweep below.

#include <system_error>

#include "common/result.hpp"

namespace talvik::files {

// Marks every open descriptor from `first` upwards close-on-exec, whoever opened it. Meant for
// the moment right before this process replaces itself with a new program: only the standard
// streams (below `first`) are meant to survive that.
Result<void, std::error_code> mark_close_on_exec_from(int first);

}  // namespace talvik::files

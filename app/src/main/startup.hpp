#pragma once

// The steps of start-up that end the process when they fail: a fatal stop, and the thread with a
// large stack on which the generated configuration is made.

#include <functional>
#include <string>

namespace talvik::shell {

inline constexpr int fatal_status = 101;

// Writes the message and a line break to standard error and ends the process with status 101.
[[noreturn]] void fatal_stop(const std::string& message);

// Runs `create` on a thread of its own with an 8 MiB stack, named "gen-context", and waits for
// it. When the thread cannot be started the process stops fatally. When `create` fails on that
// thread (it throws), a line saying so goes to standard error and the process exits with 101: an
// exception must not escape the thread, which would abort the whole process instead.
void run_on_context_thread(const std::function<void()>& create);

}  // namespace talvik::shell

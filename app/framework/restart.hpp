#pragma once

// Replacing the running process with a fresh start of its own executable (process:restart).

#include <string>
#include <vector>

namespace talvik::framework {

// Starts `path` in place of this process with `arguments` (the first one is the program's name;
// empty means `path`). Every descriptor but the standard streams is made close-on-exec first:
// the new start must not hold the connections, sockets and files of the old one, whichever
// library opened them. Returns only when the start failed, with the reason.
std::string restart_executable(const std::string& path, std::vector<std::string> arguments);

}  // namespace talvik::framework

#include "framework/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/descriptors.hpp"

namespace talvik::framework {

std::string restart_executable(const std::string& path, std::vector<std::string> arguments) {
    if (arguments.empty()) {
        arguments.push_back(path);
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Standard input, output and error are the only descriptors a fresh start is meant to have.
    if (auto marked = files::mark_close_on_exec_from(STDERR_FILENO + 1); !marked) {
        return "restart failed: " + marked.error().message();
    }
    ::execv(path.c_str(), argv.data());
    return "restart failed: " + std::string(std::strerror(errno));
}

}  // namespace talvik::framework

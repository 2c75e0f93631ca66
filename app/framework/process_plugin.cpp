/*
 * Answers two operations, one that replaces the process and one that ends the main loop. A true
 * return from handle() means only that the operation is known, even when the call itself is
 * rejected.
 */
#include "framework/process_plugin.hpp"

#include <limits>
#include <string>

#include "framework/command.hpp"
#include "framework/restart.hpp"

namespace talvik::framework {

namespace {

void restart(const Command& command) {
    const AppHandle app = command.app();
    const Responder responder = command.responder();
    // On the GTK thread, so that nothing else of the GTK side runs meanwhile.
    const bool posted = app.post_to_main([app, responder] {
        // Only a failed restart gets as far as reject(); on success the process has been replaced
        // before the inner call could return.
        responder.reject(restart_executable(app.executable_path(), app.arguments()));
    });
    if (!posted) {
        responder.reject("the application is shutting down");
    }
}

}  // namespace

bool ProcessPlugin::handle(std::string_view operation, Command& command) {
    if (operation == "restart") {
        restart(command);
        return true;
    }
    if (operation == "exit") {
        int code = 0;
        // A missing code gives 0, but an explicit null is not an integer and is rejected.
        if (auto given = command.args().find("code"); given != command.args().end()) {
            if (!given->is_number_integer() ||
                given->get<std::int64_t>() < std::numeric_limits<int>::min() ||
                given->get<std::int64_t>() > std::numeric_limits<int>::max()) {
                command.reject("process:exit expects an integer code");
                return true;
            }
            code = given->get<int>();
        }
        // Answered before the exit, as a closed main queue destroys a posted answer unrun.
        command.resolve(nullptr);
        command.app().exit(code);
        return true;
    }
    return false;
}

}  // namespace talvik::framework

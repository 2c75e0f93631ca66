/*
 * Finds the D-Bus session bus address from two environment values, or fails with a message when
 * neither yields one. The environment is read into a plain struct, and the resolver works only on
 * that struct and a probe callback. A set address wins over the runtime directory, so the probe
 * runs only when no address is set.
 */
#include "model/credentials/session_bus_address.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace talvik::model {
namespace {

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the runtime directory is still tried. The text is
    // copied because a later change to the environment may overwrite what getenv returned.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// True when any entry of a ';'-separated address list is an autolaunch one.
bool asks_for_autolaunch(std::string_view address) {
    while (!address.empty()) {
        const std::size_t end = address.find(';');
        if (address.substr(0, end).starts_with("autolaunch:")) {
            return true;
        }
        // The entry without a ';' is the last, and the empty view then ends the loop.
        address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
    }
    return false;
}

bool is_optionally_escaped(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_' || c == '/' || c == '.' || c == '*';
}

}  // namespace

SessionBusEnvironment read_session_bus_environment() {
    return {environment_value("DBUS_SESSION_BUS_ADDRESS"), environment_value("XDG_RUNTIME_DIR")};
}

bool is_own_socket(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so type and owner are those of the target; a path that cannot
    // be examined counts as no socket.
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

std::string escape_bus_address_value(std::string_view value) {
    constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_optionally_escaped(byte)) {
            escaped.push_back(c);
        } else {
            // A space (0x20) becomes %20. The unsigned byte keeps values from 0x80 up from giving
            // a negative index.
            escaped.push_back('%');
            escaped.push_back(hex[byte >> 4]);
            escaped.push_back(hex[byte & 0x0f]);
        }
    }
    return escaped;
}

Result<std::string, std::string> resolve_session_bus_address(const SessionBusEnvironment& env,
                                                             const SocketProbe& probe) {
    if (env.bus_address) {
        if (asks_for_autolaunch(*env.bus_address)) {
            return fail(std::string(
                "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS asks for autolaunch, which is "
                "not used"));
        }
        // Returned unescaped: it is already a whole address, whose ':' and '=' must stay.
        return *env.bus_address;
    }
    if (env.runtime_dir) {
        const std::string socket = *env.runtime_dir + "/bus";
        if (probe(socket)) {
            return "unix:path=" + escape_bus_address_value(socket);
        }
    }
    return fail(std::string(
        "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set and XDG_RUNTIME_DIR holds no "
        "bus socket"));
}

}  // namespace talvik::model

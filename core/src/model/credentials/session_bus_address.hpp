#pragma once

// Whether a D-Bus session bus can be reached without starting one. GLib, left to itself, falls
// back to "dbus-launch --autolaunch" when DBUS_SESSION_BUS_ADDRESS is unset and no bus socket is
// in XDG_RUNTIME_DIR (or when the address asks for autolaunch), which may spawn a bus tied to an
// X display or wait on one. GLib is asked for the session bus only when this check finds an
// address that GLib will use as it stands.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvik::model {

struct SessionBusEnvironment {
    std::optional<std::string> bus_address;  // DBUS_SESSION_BUS_ADDRESS
    std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR
};

SessionBusEnvironment read_session_bus_environment();

// True when the path names a Unix socket of the current user.
using SocketProbe = std::function<bool(const std::string& path)>;
bool is_own_socket(const std::string& path);

// The address GLib will connect to: DBUS_SESSION_BUS_ADDRESS when it has no autolaunch entry,
// else the socket "bus" in XDG_RUNTIME_DIR when it exists. Fails with a message otherwise.
Result<std::string, std::string> resolve_session_bus_address(const SessionBusEnvironment& env,
                                                             const SocketProbe& probe);

// Escapes a value for a D-Bus address ("unix:path=" + value).
std::string escape_bus_address_value(std::string_view value);

}  // namespace talvik::model

#pragma once

// What an application is started with: its identity, its one window, the content-security
// policy of its pages, the embedded assets and the access list for module and plugin operations.

#include <cstddef>
#include <optional>
#include <string>

#include "framework/asset_table.hpp"
#include "framework/permissions.hpp"

namespace talvik::framework {

struct AppInfo {
    std::string identifier;  // reverse-DNS, e.g. "org.example.app"
    std::string name;        // product name
    std::string version;     // "MAJOR.MINOR.PATCH"
};

// Sizes and positions are logical pixels.
struct WindowOptions {
    std::string label = "main";
    std::string title;
    // The page first shown: a path among the embedded assets, without the leading "/".
    std::string page = "index.html";
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool centered = false;
    bool resizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
};

struct AppOptions {
    AppInfo info;
    WindowOptions window;
    // Sent as the Content-Security-Policy header of every response under the app's scheme.
    std::string content_security_policy = "default-src 'self'";
    // Pages are served as <scheme>://<host>/<path>.
    std::string scheme = "app";
    std::string host = "localhost";
    const AssetTable* assets = nullptr;
    PermissionList permissions;
    // Honoured only in builds without NDEBUG: release builds never offer developer tools.
    bool developer_tools = false;
    // Worker threads for commands and everything the application spawns; 0 = one per core.
    std::size_t worker_threads = 0;
};

}  // namespace talvik::framework

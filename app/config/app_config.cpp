#include "config/app_config.hpp"

#include <array>
#include <string_view>

namespace talvik::app_config {

namespace {

constexpr std::array<std::string_view, 16> granted_operations = {
    "app:version",
    "clipboard:read_text",
    "clipboard:write_text",
    "event:listen",
    "event:unlisten",
    "process:restart",
    "resources:close",
    "updater:check",
    "updater:download_and_install",
    "window:close",
    "window:is_maximized",
    "window:maximize",
    "window:minimize",
    "window:set_focus",
    "window:start_dragging",
    "window:toggle_maximize",
};

}  // namespace

std::string content_security_policy(const std::string& scheme, const std::string& host) {
    std::string policy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ";
    policy.append(scheme).append(": ").append(scheme).append("://").append(host);
    policy.append("; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
    return policy;
}

framework::PermissionList permissions() {
    framework::PermissionList list;
    for (auto key : granted_operations) {
        framework::Grant grant;
        grant.windows = {"main"};
        grant.local = true;
        list.allowed[std::string(key)].push_back(std::move(grant));
    }
    list.check_app_commands = false;
    return list;
}

framework::AppOptions generate_context(const framework::AssetTable& assets) {
    framework::AppOptions options;
    options.info = {.identifier = identifier, .name = product_name, .version = version};
    options.window.label = "main";
    options.window.title = product_name;
    options.window.page = "index.html";
    options.window.width = 1200;
    options.window.height = 760;
    options.window.min_width = 860;
    options.window.min_height = 540;
    options.window.centered = false;
    options.window.resizable = true;
    options.window.closable = true;
    options.window.decorations = true;
    options.window.visible = true;
    options.window.focus = true;
    options.content_security_policy = content_security_policy(options.scheme, options.host);
    options.assets = &assets;
    options.permissions = permissions();
    return options;
}

}  // namespace talvik::app_config

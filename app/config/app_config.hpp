#pragma once

// The application's fixed configuration: identity, the one window, the content-security policy
// of its pages and the access list for module and plugin operations. Compiled in; nothing is
// read at run time.

#include <string>

#include "framework/app_options.hpp"
#include "framework/asset_table.hpp"

namespace talvik::app_config {

inline constexpr const char* product_name = "Talvik";
// From the build, which reads it where the interface keeps it (ui/package.json).
inline constexpr const char* version = TALVIK_VERSION;
inline constexpr const char* identifier = "io.quillmar.talvik";

// The nine directives, in order, separated by "; ".
std::string content_security_policy(const std::string& scheme, const std::string& host);

// The sixteen module and plugin operations the page may call: window "main", own pages only.
framework::PermissionList permissions();

// Everything the framework starts the application with, serving `assets`.
framework::AppOptions generate_context(const framework::AssetTable& assets);

}  // namespace talvik::app_config

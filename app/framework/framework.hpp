#pragma once

// The desktop webview framework: everything an application includes.

#include "framework/app_handle.hpp"        // IWYU pragma: export
#include "framework/app_options.hpp"       // IWYU pragma: export
#include "framework/application.hpp"       // IWYU pragma: export
#include "framework/asset_table.hpp"       // IWYU pragma: export
#include "framework/channel.hpp"           // IWYU pragma: export
#include "framework/clipboard_plugin.hpp"  // IWYU pragma: export
#include "framework/command.hpp"           // IWYU pragma: export
#include "framework/paths.hpp"             // IWYU pragma: export
#include "framework/permissions.hpp"       // IWYU pragma: export
#include "framework/plugin.hpp"            // IWYU pragma: export
#include "framework/process_plugin.hpp"    // IWYU pragma: export

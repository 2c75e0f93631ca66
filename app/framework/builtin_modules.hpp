#pragma once

// The framework's own modules, reached like plugins and checked against the same access list:
//   app:version, app:name, app:identifier   the application's identity (texts)
//   window:minimize, window:maximize, window:unmaximize, window:toggle_maximize,
//   window:is_maximized (boolean), window:close, window:set_focus, window:start_dragging

#include <memory>

#include "framework/plugin.hpp"

namespace talvik::framework::detail {

std::shared_ptr<Plugin> make_app_module();
std::shared_ptr<Plugin> make_window_module();

}  // namespace talvik::framework::detail

#pragma once

// The page-side bridge (bridge.js), embedded at build time. Its text is a function expression;
// the host appends the call with the page's configuration.

#include <string_view>

namespace talvik::framework::detail {

extern const std::string_view bridge_script;

}  // namespace talvik::framework::detail

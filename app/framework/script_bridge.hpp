#pragma once

// The page's end of the bridge: the bridge script, injected at document start into the top
// frame of the application's pages, and the script message handler with reply through which
// its invoke() calls arrive.
//
// A call is taken only when it carries the page's token (known to the bridge script in the top
// frame alone: frames of other origins cannot read it) and the main view shows a page of the
// application's own origin. Anything else is answered with a refusal at once.

#include <webkit2/webkit2.h>

namespace talvik::framework::detail {

class WebViewHost;

inline constexpr const char* message_handler_name = "nativeBridge";
inline constexpr const char* refused_text = "call refused: not from the application's page";

void install_script_bridge(WebViewHost& host, WebKitUserContentManager* content);

}  // namespace talvik::framework::detail

#pragma once

// The application's URI scheme: serves the embedded assets under <scheme>://<host>/, each
// decompressed on a worker thread when it is requested, with the configured
// Content-Security-Policy on every response.

#include <webkit2/webkit2.h>

namespace talvik::framework::detail {

class WebViewHost;

// Registers the scheme on the context (secure and CORS-enabled). The host outlives the context.
void register_app_scheme(WebViewHost& host, WebKitWebContext* context);

}  // namespace talvik::framework::detail

#pragma once

// Web links leave the application for the desktop's browser, through the desktop's opener.
// Only a well-formed http or https address goes out, and it goes as one argument of a program
// started directly, never through a shell.

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace talvik::framework::detail {

// An absolute http or https URI with a host, of printable ASCII alone (no spaces, no control
// characters, nothing a URI would have to percent-encode).
bool is_web_address(std::string_view url);

// Opens a web address with `xdg-open` from PATH, or with GIO's default handler where there is
// none. Anything that is not a web address is refused and logged.
void open_in_browser(GtkWindow* window, const std::string& url);

}  // namespace talvik::framework::detail

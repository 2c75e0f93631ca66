#pragma once

// The parts of the window that GTK draws rather than the page (a <select>'s pop-up list, for
// one) follow the page's theme: the page names its theme colour (<meta name="theme-color">),
// and GTK's dark variant is asked for while that colour is dark. While the page names none, the
// desktop's own preference holds.
//
// The colour is read by a script of its own in an isolated world, which the page and its frames
// cannot reach: WebKit's own theme-color property stays empty with its shared-memory renderer,
// the one chosen where there is no GPU.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace talvik::framework::detail {

// WCAG relative luminance of an sRGB colour (channels 0..1).
double relative_luminance(const GdkRGBA& colour);

// Light text reads better on it than dark text: it contrasts more with white than with black.
bool is_dark(const GdkRGBA& colour);

class ThemeFollower {
  public:
    // Watches the top frame of the pages matching `pages` (a WebKit URI pattern) shown through
    // `content`; takes the desktop's preference from `settings` as it is now.
    ThemeFollower(WebKitUserContentManager* content, const std::string& pages,
                  GtkSettings* settings);
    ~ThemeFollower();
    ThemeFollower(const ThemeFollower&) = delete;
    ThemeFollower& operator=(const ThemeFollower&) = delete;

    // The page's theme colour as the page wrote it (any CSS colour GDK can read); null: none.
    void page_colour(const char* css);

  private:
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer data);
    void prefer_dark(bool dark);

    WebKitUserContentManager* content_;  // outlives this
    GtkSettings* settings_;              // GTK's, for the display
    bool desktop_prefers_dark_;
};

}  // namespace talvik::framework::detail

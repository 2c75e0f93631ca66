#include "framework/theme_follower.hpp"

#include <cmath>

#include "framework/gobject_ptr.hpp"

namespace talvik::framework::detail {

namespace {

constexpr const char* prefer_dark_property = "gtk-application-prefer-dark-theme";
constexpr const char* world = "framework-theme";
constexpr const char* handler = "themeColour";

// Reports the theme colour once the document is parsed and after every change of the theme-color
// elements in its head: the first whose media query (if any) matches, or null. Only the head is
// watched: a terminal drawing into the body changes it all the time.
constexpr const char* watch_script = R"js((() => {
  const port = window.webkit.messageHandlers.themeColour;
  let reported;
  const report = () => {
    let colour = null;
    for (const meta of document.head.querySelectorAll('meta[name="theme-color"]')) {
      if (!meta.media || window.matchMedia(meta.media).matches) {
        colour = meta.content;
        break;
      }
    }
    if (colour !== reported) {
      reported = colour;
      port.postMessage(colour);
    }
  };
  new MutationObserver(report).observe(document.head, {
    subtree: true, childList: true, attributes: true,
    attributeFilter: ["name", "content", "media"],
  });
  report();
})();
)js";

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(const GdkRGBA& colour) {
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) +
           0.0722 * linear(colour.blue);
}

bool is_dark(const GdkRGBA& colour) {
    // Contrast with white, (1 + 0.05) / (L + 0.05), beats contrast with black, (L + 0.05) / 0.05,
    // below L = sqrt(1.05 * 0.05) - 0.05.
    return relative_luminance(colour) < std::sqrt(1.05 * 0.05) - 0.05;
}

ThemeFollower::ThemeFollower(WebKitUserContentManager* content, const std::string& pages,
                             GtkSettings* settings)
    : content_(content), settings_(settings) {
    gboolean dark = FALSE;
    g_object_get(settings_, prefer_dark_property, &dark, nullptr);
    desktop_prefers_dark_ = dark;

    const char* allow[] = {pages.c_str(), nullptr};
    GRef<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new_for_world(
        watch_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, world, allow, nullptr));
    webkit_user_content_manager_add_script(content_, script.get());
    g_signal_connect(content_, (std::string("script-message-received::") + handler).c_str(),
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content_, handler, world);
}

ThemeFollower::~ThemeFollower() {
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_, handler,
                                                                           world);
    g_signal_handlers_disconnect_by_data(content_, this);
}

void ThemeFollower::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        static_cast<ThemeFollower*>(data)->page_colour(nullptr);
        return;
    }
    GOwnedString text(jsc_value_to_string(value));
    static_cast<ThemeFollower*>(data)->page_colour(text.get());
}

void ThemeFollower::page_colour(const char* css) {
    GdkRGBA colour;
    const bool named = css && gdk_rgba_parse(&colour, css);
    prefer_dark(named ? is_dark(colour) : desktop_prefers_dark_);
}

void ThemeFollower::prefer_dark(bool dark) {
    gboolean current = FALSE;
    g_object_get(settings_, prefer_dark_property, &current, nullptr);
    if (static_cast<bool>(current) != dark) {
        g_object_set(settings_, prefer_dark_property, dark ? TRUE : FALSE, nullptr);
    }
}

}  // namespace talvik::framework::detail

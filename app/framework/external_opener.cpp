#include "framework/external_opener.hpp"

#include <algorithm>
#include <cstdio>

#include "framework/gobject_ptr.hpp"

namespace talvik::framework::detail {

namespace {

using UriRef = GRef<GUri, g_uri_unref>;

// xdg-open hands the address on to the browser the desktop chose. The child is started with
// the standard descriptors alone (GLib closes the others) and reaped by GLib, which starts it
// through an intermediate process; nothing of it is left behind.
bool spawn_opener(const char* opener, const std::string& url, GError** error) {
    const char* argv[] = {opener, url.c_str(), nullptr};
    return g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL,
                         nullptr, nullptr, nullptr, error);
}

// A name, an IPv4 address or (GLib gives it without its brackets) an IPv6 address.
bool is_host(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return g_ascii_isalnum(c) || std::string_view("-._~%:").find(c) != std::string_view::npos;
    });
}

}  // namespace

bool is_web_address(std::string_view url) {
    const bool printable =
        std::all_of(url.begin(), url.end(), [](char c) { return c > ' ' && c < '\x7f'; });
    if (!printable) {
        return false;
    }
    const std::string text(url);
    UriRef uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) {
        return false;
    }
    const std::string_view scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    return (scheme == "http" || scheme == "https") && host && is_host(host);
}

void open_in_browser(GtkWindow* window, const std::string& url) {
    if (!is_web_address(url)) {
        std::fprintf(stderr, "not opening a link that is not a web address\n");
        return;
    }
    GError* error = nullptr;
    GOwnedString opener(g_find_program_in_path("xdg-open"));
    const bool opened = opener.get()
                            ? spawn_opener(opener.get(), url, &error)
                            : gtk_show_uri_on_window(window, url.c_str(), GDK_CURRENT_TIME, &error);
    if (!opened) {
        std::fprintf(stderr, "could not open %s: %s\n", url.c_str(),
                     error ? error->message : "unknown error");
    }
    g_clear_error(&error);
}

}  // namespace talvik::framework::detail

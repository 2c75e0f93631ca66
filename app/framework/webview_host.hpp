#pragma once

// The GTK side of the application: the window "main", its web view, the web context with the
// application's URI scheme, the bridge script and the script message handler. Lives on the GTK
// thread; reached from elsewhere only through the main queue.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "common/result.hpp"
#include "framework/app_core.hpp"
#include "framework/channel_bytes.hpp"
#include "framework/gobject_ptr.hpp"
#include "framework/page_failure.hpp"
#include "framework/theme_follower.hpp"

namespace talvik::framework::detail {

struct HostSettings {
    // The web context honours WebKit automation and the view is created for it (test builds).
    bool automation = false;
};

class WebViewHost final : public PageHost {
  public:
    static Result<std::unique_ptr<WebViewHost>, std::string> create(std::shared_ptr<AppCore> core,
                                                                    HostSettings settings);
    ~WebViewHost() override;
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    void dispatch_event(std::string script) override;
    void deliver(std::uint64_t generation, std::uint64_t channel_id, ChannelBatch batch,
                 std::function<void(bool)> done) override;
    void quit() override;
    // The window was destroyed (closed by the user or the window module).
    void window_gone();

    // Loads the configured page and shows the window.
    void start();
    void page_process_ended(WebKitWebProcessTerminationReason reason);

    GtkWindow* window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
    WebKitWebView* view() const { return view_; }
    AppCore& core() const { return *core_; }

    // The main view shows a page of the application's own origin.
    bool showing_app_page() const;
    bool is_app_uri(const char* uri) const;

    const std::string& token() const { return token_; }

    // The bytes of deliveries until the page takes them.
    ChannelBytes& channel_bytes() { return *channel_bytes_; }

  private:
    WebViewHost(std::shared_ptr<AppCore> core, HostSettings settings);
    Result<void, std::string> build();
    void build_window();
    void install_bridge();
    void connect_signals();
    void load_page();

    std::shared_ptr<AppCore> core_;
    HostSettings settings_;
    std::string origin_;  // "<scheme>://<host>/"
    std::string token_;
    std::shared_ptr<ChannelBytes> channel_bytes_ = std::make_shared<ChannelBytes>();
    GRef<WebKitWebContext> context_;
    GRef<WebKitUserContentManager> content_;
    GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
    GtkWidget* stack_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<PageFailure> failure_;
    std::unique_ptr<ThemeFollower> theme_;
    bool quitting_ = false;
};

}  // namespace talvik::framework::detail

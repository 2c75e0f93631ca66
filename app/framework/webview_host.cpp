/*
 * Builds the GTK window and its web view, and keeps that view on the application's own origin
 * while carrying events and channel data to the page. WebViewHost::create runs build, which checks
 * the start page, sets up the context, bridge and theme, and then makes the view, window and
 * signal handlers; start loads the page afterwards. The signal callbacks are free functions that
 * receive the host as their user data, so the destructor disconnects them before the widgets go.
 * When a page is committed or its process ends, the pending bytes are cleared and the core is told
 * that the page was replaced. A delivery from before such a change is answered with false instead
 * of reaching the new page.
 */
#include "framework/webview_host.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include "framework/external_opener.hpp"
#include "framework/scheme_handler.hpp"
#include "framework/script_bridge.hpp"

namespace talvik::framework::detail {

namespace {

// Eight 32-bit words give 64 hexadecimal digits. Each word is written lowest four bits first, so
// 0x1234abcd becomes "dcba4321"; the order does not matter for a random value.
std::string random_token() {
    std::random_device device;
    std::string token;
    constexpr std::string_view digits = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const unsigned int word = device();
        for (int shift = 0; shift < 32; shift += 4) {
            token += digits[(word >> shift) & 15];
        }
    }
    return token;
}

// A null text matches nothing, so callers can pass a URI straight from WebKit, which has none
// before the first load.
bool starts_with(const char* text, std::string_view prefix) {
    return text && std::string_view(text).starts_with(prefix);
}

// A web link that the application's page asked to open in a new window goes to the desktop's
// browser; nothing else leaves the application.
void open_outside(WebViewHost& host, const char* uri) {
    // The request counts only while the view shows the application's own page; otherwise it is
    // dropped without a message.
    if (uri && host.showing_app_page()) {
        open_in_browser(host.window(), uri);
    }
}

// Returning TRUE tells WebKit that the decision has been made here, so each path that does so must
// first call use or ignore. FALSE leaves the decision to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    // This test has to come before the cast below: a response decision is not a
    // WebKitNavigationPolicyDecision and carries no navigation action.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A link with a target of its own (target="_blank"): no second window ever opens.
        webkit_policy_decision_ignore(decision);
        open_outside(host, uri);
        return TRUE;
    }
    // Frames and the page itself stay on the application's origin: a navigation elsewhere
    // (a link, a script, a dropped file) would replace the interface and drop its sessions.
    const bool inline_document =
        starts_with(uri, "about:blank") || starts_with(uri, "about:srcdoc");
    // The test applies to frames as well as the top page, hence the two about: forms, which an
    // inline frame uses without having a URI on the application's origin.
    if (host.is_app_uri(uri) || inline_document) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// window.open(): no second view is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    open_outside(*static_cast<WebViewHost*>(data),
                 webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    // With a null return WebKit creates no view, and window.open() gives the script null.
    return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    // WebKit's own menu offers Reload, which would drop every open session.
    return TRUE;
}

// Covers every kind of request WebKit raises through this signal, such as location, camera or
// notifications; TRUE keeps the default handler from running.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// Acts on the commit rather than the start of a load: until then the old document is still in
// place and the navigation can still fail, so its deliveries remain valid. From the commit on,
// bytes queued for the old document have no reader.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        auto& host = *static_cast<WebViewHost*>(data);
        host.channel_bytes().reset();
        host.core().page_replaced();
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    static_cast<WebViewHost*>(data)->page_process_ended(reason);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    static_cast<WebViewHost*>(data)->window_gone();
}

#ifdef TALVIK_AUTOMATION
// The driver is handed the view that already exists instead of a new one. WebKit expects that view
// to have been created as controlled by automation, which build does under the same setting.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<WebViewHost*>(data)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    const AppInfo& info = host.core().options().info;
    WebKitApplicationInfo* app = webkit_application_info_new();
    webkit_application_info_set_name(app, info.name.empty() ? "app" : info.name.c_str());
    // Parts that sscanf does not find stay 0: "1.2" is reported as 1.2.0, and an empty version as
    // 0.0.0.
    unsigned major = 0, minor = 0, micro = 0;
    (void)std::sscanf(info.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(app, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, app);
    // The session keeps its own reference, so the one from webkit_application_info_new is given up
    // here.
    webkit_application_info_unref(app);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), &host);
}

void on_view_close(WebKitWebView*, gpointer data) {
    // The driver ends its session by closing the view: that ends the application.
    static_cast<WebViewHost*>(data)->quit();
}
#endif

}  // namespace

WebViewHost::WebViewHost(std::shared_ptr<AppCore> core, HostSettings settings)
    : core_(std::move(core)), settings_(settings), token_(random_token()) {
    const AppOptions& options = core_->options();
    origin_ = options.scheme + "://" + options.host + "/";
}

Result<std::unique_ptr<WebViewHost>, std::string> WebViewHost::create(std::shared_ptr<AppCore> core,
                                                                      HostSettings settings) {
    // The constructor is private, so std::make_unique cannot reach it. If build fails, the host is
    // destroyed on return, and the destructor copes with the members that were not set yet.
    std::unique_ptr<WebViewHost> host(new WebViewHost(std::move(core), settings));
    if (auto built = host->build(); !built) {
        return fail(std::move(built.error()));
    }
    return host;
}

Result<void, std::string> WebViewHost::build() {
    const AppOptions& options = core_->options();
    // Checked before anything is created, so a wrong page name is reported as an error at start
    // and not as an empty window. The page is configured without a leading slash, while the assets
    // are looked up with one.
    if (!options.assets || !options.assets->find("/" + options.window.page)) {
        return fail("the page " + options.window.page + " is not among the embedded assets");
    }
    // Ephemeral: the interface keeps nothing on disk between starts.
    context_ = GRef<WebKitWebContext>(webkit_web_context_new_ephemeral());
    if (!context_) {
        return fail(std::string("could not create the web context"));
    }
    // The scheme is registered before the view exists, so the first load already finds its
    // handler.
    register_app_scheme(*this, context_.get());
    g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), nullptr);
#ifdef TALVIK_AUTOMATION
    if (settings_.automation) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                         this);
    }
#endif
    content_ = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
    install_bridge();
    // theme_ is declared after content_ and is therefore destroyed before it, which keeps the rule
    // that the content manager outlives its ThemeFollower.
    theme_ = std::make_unique<ThemeFollower>(
        content_.get(), options.scheme + "://" + options.host + "/*", gtk_settings_get_default());

    // These three properties can be set only at construction, hence g_object_new with properties
    // and no setters later. The new view has a floating reference, which the stack takes over in
    // build_window.
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content_.get(),
        "is-controlled-by-automation", settings_.automation ? TRUE : FALSE, nullptr));
    if (!view_) {
        return fail(std::string("could not create the web view"));
    }
    WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
#ifdef NDEBUG
    // A release build ignores the option, so developer tools cannot be switched on there by
    // configuration.
    const bool developer_tools = false;
#else
    const bool developer_tools = options.developer_tools;
#endif
    webkit_settings_set_enable_developer_extras(view_settings, developer_tools);
    webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(view_settings, FALSE);
    webkit_settings_set_allow_modal_dialogs(view_settings, FALSE);
    build_window();
    connect_signals();
    return {};
}

void WebViewHost::install_bridge() {
    install_script_bridge(*this, content_.get());
}

// Needs view_ to exist, as it is placed in the stack here. The window is not shown yet; start does
// that.
void WebViewHost::build_window() {
    const WindowOptions& w = core_->options().window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, w.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(w.width), static_cast<int>(w.height));
    GdkGeometry geometry{};
    int hints = 0;
    // One bound is enough to set the hint, and the other gets a value that does not restrict: a
    // minimum width of 800 alone gives 800 by 0, a maximum width of 800 alone gives 800 by
    // G_MAXSHORT. GTK reads only the fields whose flag is in hints.
    if (w.min_width || w.min_height) {
        geometry.min_width = static_cast<int>(w.min_width.value_or(0));
        geometry.min_height = static_cast<int>(w.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (w.max_width || w.max_height) {
        geometry.max_width = static_cast<int>(w.max_width.value_or(G_MAXSHORT));
        geometry.max_height = static_cast<int>(w.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) {
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
    gtk_window_set_resizable(window, w.resizable);
    gtk_window_set_deletable(window, w.closable);
    gtk_window_set_decorated(window, w.decorations);
    gtk_window_set_accept_focus(window, w.focus);
    gtk_window_set_focus_on_map(window, w.focus);
    gtk_window_set_keep_above(window, w.always_on_top);
    gtk_window_set_keep_below(window, w.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar);
    if (w.visible_on_all_workspaces) {
        gtk_window_stick(window);
    }
    // Centring wins over a position, and a position counts only when both coordinates are given.
    if (w.centered) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    } else if (w.x && w.y) {
        gtk_window_move(window, static_cast<int>(*w.x), static_cast<int>(*w.y));
    }
    if (w.maximized) {
        gtk_window_maximize(window);
    }
    if (w.fullscreen) {
        gtk_window_fullscreen(window);
    }
    // The stack shows the page, or in its place the message of a page that could not start.
    stack_ = gtk_stack_new();
    gtk_container_add(GTK_CONTAINER(stack_), GTK_WIDGET(view_));
    gtk_container_add(GTK_CONTAINER(window_), stack_);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
    // The callback captures this, so failure_ must not outlive the host's widgets; both
    // window_gone and the destructor reset it first.
    failure_ = std::make_unique<PageFailure>(GTK_STACK(stack_), [this] { load_page(); });
}

// Every handler gets this as its data, which is what lets the destructor remove them all in one
// call per object.
void WebViewHost::connect_signals() {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
#ifdef TALVIK_AUTOMATION
    if (settings_.automation) {
        g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    }
#endif
}

void WebViewHost::start() {
    load_page();
    if (core_->options().window.visible) {
        gtk_widget_show_all(window_);
    } else {
        // For a window that starts hidden, the children are made visible now, so showing just the
        // window later is enough to reveal the page.
        gtk_widget_show(GTK_WIDGET(view_));
        gtk_widget_show(stack_);
    }
}

// Used for the first load and again as the callback given to PageFailure. origin_ ends in a slash,
// so "index.html" is appended directly.
void WebViewHost::load_page() {
    const std::string uri = origin_ + core_->options().window.page;
    webkit_web_view_load_uri(view_, uri.c_str());
}

// The old page's state is cleared before failure_ is told, because failure_ holds the callback
// that loads the page anew. failure_ is null once the window is gone.
void WebViewHost::page_process_ended(WebKitWebProcessTerminationReason reason) {
    channel_bytes_->reset();
    core_->page_replaced();
    if (failure_) {
        failure_->process_ended(reason);
    }
}

// Handlers are disconnected before the window is destroyed: otherwise its "destroy" signal would
// call window_gone on a host that is being torn down, and quit the main loop. After a window_gone
// that already ran, window_ is null and this part is skipped. The context and content manager can
// have other owners, so their handlers are removed too before the references are released.
WebViewHost::~WebViewHost() {
    failure_.reset();
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_) {
            g_signal_handlers_disconnect_by_data(view_, this);
        }
        gtk_widget_destroy(window_);
        window_ = nullptr;
        view_ = nullptr;
    }
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_.get(), this);
    }
    if (context_) {
        g_signal_handlers_disconnect_by_data(context_.get(), this);
    }
}

bool WebViewHost::is_app_uri(const char* uri) const {
    return starts_with(uri, origin_);
}

// Also false after the window is gone, since view_ is null then; dispatch_event and deliver rely
// on that.
bool WebViewHost::showing_app_page() const {
    return view_ && is_app_uri(webkit_web_view_get_uri(view_));
}

void WebViewHost::dispatch_event(std::string script) {
    if (!showing_app_page()) {
        return;
    }
    // The length is passed explicitly, and no callback is given: a script that throws goes
    // unnoticed here. An event sent while no application page is shown is dropped, not queued.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// What a delivery needs when its answer arrives. The bytes are held weakly because the answer can
// come after the host, and its ChannelBytes, have been destroyed.
struct DeliveryCall {
    std::function<void(bool)> done;
    std::weak_ptr<ChannelBytes> bytes;
    std::uint64_t serial = 0;
};

void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership of the object allocated in deliver, so it is freed on every path.
    std::unique_ptr<DeliveryCall> call(static_cast<DeliveryCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    // Only a JavaScript true counts as taken. A failed call leaves value null, and a page without
    // the bridge object returns false.
    const bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) {
        g_object_unref(value);
    }
    g_clear_error(&error);
    // Bytes the page did not take (it refused the delivery, or went away) are dropped here.
    if (auto bytes = call->bytes.lock()) {
        bytes->forget(call->serial);
    }
    call->done(taken);
}

// The name becomes a parameter of the JavaScript function. Numbers travel as doubles, which hold
// integers exactly up to 2^53.
void add_number(GVariantBuilder* builder, const char* name, double value) {
    g_variant_builder_add(builder, "{sv}", name, g_variant_new_double(value));
}

}  // namespace

// Calls done exactly once per finished delivery: at once with false if the batch cannot be sent,
// otherwise from on_delivered with the page's answer. A caller must therefore be ready for done to
// run before deliver returns.
void WebViewHost::deliver(std::uint64_t generation, std::uint64_t channel_id, ChannelBatch batch,
                          std::function<void(bool)> done) {
    // A different generation means the page was replaced after the batch was made, so its channel
    // id belongs to a page that no longer exists.
    if (generation != core_->generation() || !showing_app_page()) {
        done(false);
        return;
    }
    // Only numbers travel as the call's arguments: the page takes the Base64 of the bytes by
    // the delivery's serial number (channel_bytes.hpp); an end mark alone has none (serial 0).
    // The function's text stays the same from call to call, so the engine compiles it once.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    add_number(&arguments, "c", static_cast<double>(channel_id));
    add_number(&arguments, "i", static_cast<double>(batch.first_index));
    add_number(&arguments, "e", batch.end ? 1 : 0);
    std::string text;
    const char* body = nullptr;
    if (batch.whole) {
        // Starts at the number of texts to leave room for the commas: texts of 4, 8 and 4
        // characters reserve 19, and 18 are used.
        std::size_t length = batch.texts.size();
        for (const auto& part : batch.texts) {
            length += part.size();
        }
        text.reserve(length);
        for (std::size_t k = 0; k < batch.texts.size(); ++k) {
            if (k) {
                text += ',';  // not a Base64 character
            }
            text += batch.texts[k];
        }
        add_number(&arguments, "k", static_cast<double>(batch.texts.size()));
        body =
            "return globalThis.__nativeBridgeHost ? __nativeBridgeHost.deliver(c, i, k, s, e === "
            "1) : false;";
    } else {
        // A batch that is not whole must hold a text, as front() requires one. Moving out of it
        // leaves the vector's size unchanged, so the emptiness test below still sees an element
        // and a serial is assigned.
        text = std::move(batch.texts.front());
        add_number(&arguments, "o", static_cast<double>(batch.offset));
        add_number(&arguments, "l", static_cast<double>(batch.bytes));
        add_number(&arguments, "n", static_cast<double>(batch.total));
        body =
            "return globalThis.__nativeBridgeHost ? __nativeBridgeHost.deliverPart(c, i, o, l, n, "
            "s, e === 1) : false;";
    }
    // Stored before the call is made, so the bytes are there when the page asks for this serial.
    const std::uint64_t serial = batch.texts.empty() ? 0 : channel_bytes_->add(std::move(text));
    add_number(&arguments, "s", static_cast<double>(serial));
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, on_delivered,
        new DeliveryCall{std::move(done), channel_bytes_, serial});
}

// GTK is already destroying the widgets at this point. The pointers are cleared so that the
// destructor does not destroy them again and later deliveries are refused.
void WebViewHost::window_gone() {
    failure_.reset();
    window_ = nullptr;
    stack_ = nullptr;
    view_ = nullptr;
    core_->page_replaced();
    quit();
}

// Can be reached more than once, for example by closing the view under automation and then losing
// the window; quitting_ limits this to one gtk_main_quit. GTK allows that call only while a main
// loop is running, hence the level test.
void WebViewHost::quit() {
    if (quitting_) {
        return;
    }
    quitting_ = true;
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

}  // namespace talvik::framework::detail

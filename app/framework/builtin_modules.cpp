#include "framework/builtin_modules.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>

#include "framework/app_core.hpp"
#include "framework/command.hpp"
#include "framework/webview_host.hpp"

namespace talvik::framework::detail {

namespace {

class AppModule final : public Plugin {
  public:
    std::string_view name() const override { return "app"; }

    bool handle(std::string_view operation, Command& command) override {
        const AppInfo& info = command.app().info();
        if (operation == "version") {
            command.resolve(info.version);
        } else if (operation == "name") {
            command.resolve(info.name);
        } else if (operation == "identifier") {
            command.resolve(info.identifier);
        } else {
            return false;
        }
        return true;
    }
};

// Runs `act` on the window on the GTK thread and answers with what it returns.
void on_window(Command& command, std::function<nlohmann::json(GtkWindow*)> act) {
    const AppHandle app = command.app();
    const Responder responder = command.responder();
    const bool posted = app.post_to_main([app, responder, act = std::move(act)] {
        PageHost* page = app.core().host();
        auto* host = dynamic_cast<WebViewHost*>(page);
        GtkWindow* window = host ? host->window() : nullptr;
        if (!window) {
            responder.reject("the window is closed");
            return;
        }
        responder.resolve(act(window));
    });
    if (!posted) {
        responder.reject("the application is shutting down");
    }
}

void begin_drag(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) {
        return;
    }
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

class WindowModule final : public Plugin {
  public:
    std::string_view name() const override { return "window"; }

    bool handle(std::string_view operation, Command& command) override {
        using Act = std::function<nlohmann::json(GtkWindow*)>;
        Act act;
        if (operation == "minimize") {
            act = [](GtkWindow* w) {
                gtk_window_iconify(w);
                return nlohmann::json();
            };
        } else if (operation == "maximize") {
            act = [](GtkWindow* w) {
                gtk_window_maximize(w);
                return nlohmann::json();
            };
        } else if (operation == "unmaximize") {
            act = [](GtkWindow* w) {
                gtk_window_unmaximize(w);
                return nlohmann::json();
            };
        } else if (operation == "toggle_maximize") {
            act = [](GtkWindow* w) {
                if (gtk_window_is_maximized(w)) {
                    gtk_window_unmaximize(w);
                } else {
                    gtk_window_maximize(w);
                }
                return nlohmann::json();
            };
        } else if (operation == "is_maximized") {
            act = [](GtkWindow* w) { return nlohmann::json(gtk_window_is_maximized(w) != FALSE); };
        } else if (operation == "close") {
            act = [](GtkWindow* w) {
                gtk_window_close(w);
                return nlohmann::json();
            };
        } else if (operation == "set_focus") {
            act = [](GtkWindow* w) {
                gtk_window_present(w);
                return nlohmann::json();
            };
        } else if (operation == "start_dragging") {
            act = [](GtkWindow* w) {
                begin_drag(w);
                return nlohmann::json();
            };
        } else {
            return false;
        }
        on_window(command, std::move(act));
        return true;
    }
};

}  // namespace

std::shared_ptr<Plugin> make_app_module() {
    return std::make_shared<AppModule>();
}

std::shared_ptr<Plugin> make_window_module() {
    return std::make_shared<WindowModule>();
}

}  // namespace talvik::framework::detail

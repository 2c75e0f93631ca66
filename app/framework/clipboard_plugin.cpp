/*
 * Runs every clipboard access as a task posted to the GTK thread, whichever thread asks. start()
 * stores the application handle that the other methods copy under the mutex; before that, reads
 * and writes return false and calls from the page are rejected. handle() copies the command's
 * responder into the posted task, because the answer comes after handle() has returned.
 */
#include "framework/clipboard_plugin.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "framework/command.hpp"

namespace talvik::framework {

void ClipboardPlugin::start(const AppHandle& app) {
    std::lock_guard lock(mutex_);
    app_ = app;
}

std::optional<AppHandle> ClipboardPlugin::app() const {
    // Returns a copy, so callers post without holding the mutex.
    std::lock_guard lock(mutex_);
    return app_;
}

bool ClipboardPlugin::write_text(std::string text) const {
    auto handle = app();
    return handle && handle->post_to_main([text = std::move(text)] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    });
}

bool ClipboardPlugin::read_text(std::function<void(std::optional<std::string>)> done) const {
    auto handle = app();
    return handle && handle->post_to_main([done = std::move(done)]() mutable {
        using Done = std::function<void(std::optional<std::string>)>;
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // The request is asynchronous, so the callback moves to the heap and travels as the user
        // pointer. The lambda takes ownership and frees it after one call; the text belongs to GTK
        // and is copied.
        gtk_clipboard_request_text(
            clipboard,
            [](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<Done> owned(static_cast<Done*>(data));
                (*owned)(text ? std::optional<std::string>(text) : std::nullopt);
            },
            new Done(std::move(done)));
    });
}

bool ClipboardPlugin::handle(std::string_view operation, Command& command) {
    if (operation == "read_text") {
        const Responder responder = command.responder();
        if (!read_text([responder](std::optional<std::string> text) {
                responder.resolve(text ? nlohmann::json(*text) : nlohmann::json());
            })) {
            // When posting is refused the callback never runs, so the answer has to be given here.
            responder.reject("the clipboard is not available");
        }
        return true;
    }
    if (operation == "write_text") {
        auto text = command.args().find("text");
        if (text == command.args().end() || !text->is_string()) {
            command.reject("clipboard:write_text expects a text");
            // True means the operation is known, not that it succeeded; the call has already been
            // answered.
            return true;
        }
        const Responder responder = command.responder();
        // Answered from the GTK thread, after the write.
        auto handle = app();
        if (!handle || !handle->post_to_main([value = text->get<std::string>(), responder] {
                GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                gtk_clipboard_set_text(clipboard, value.data(), static_cast<gint>(value.size()));
                responder.resolve(nullptr);
            })) {
            responder.reject("the clipboard is not available");
        }
        return true;
    }
    return false;
}

}  // namespace talvik::framework

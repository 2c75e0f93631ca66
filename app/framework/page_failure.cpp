/*
 * Turns the end of the web process into a delayed reload or a final error message. process_ended()
 * asks the budget for a pause, a GLib timeout waits it out, and on_pause_over() calls the reload
 * function from the main loop. Once the budget gives no pause, show_message() adds a new child to
 * the stack and later ends are ignored. The timeout holds a bare pointer to the object, so pause_
 * must be nonzero exactly while a timeout is pending.
 */
#include "framework/page_failure.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

namespace talvik::framework::detail {

namespace {

struct ReasonText {
    const char* chinese;
    const char* english;
};

ReasonText describe(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return {"崩溃了", "crashed"};
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return {"超出了内存限制", "exceeded its memory limit"};
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return {"被终止了", "was ended"};
    }
    return {"意外结束了", "ended unexpectedly"};
}

GtkWidget* line(const std::string& markup) {
    GtkWidget* label = gtk_label_new(nullptr);
    // The text is parsed as Pango markup, so the caller must escape a literal & or < in it.
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    return label;
}

}  // namespace

PageFailure::PageFailure(GtkStack* stack, std::function<void()> reload)
    : stack_(stack), reload_(std::move(reload)), budget_(ReloadBudget::Clock::now()) {}

PageFailure::~PageFailure() {
    if (pause_) {
        g_source_remove(pause_);
    }
}

void PageFailure::process_ended(WebKitWebProcessTerminationReason reason) {
    // An end reported during the pause costs no reload: the one already pending covers it.
    if (given_up_ || pause_) {
        return;
    }
    const auto pause = budget_.next_reload(ReloadBudget::Clock::now());
    if (!pause) {
        given_up_ = true;
        show_message(reason);
        return;
    }
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(*pause);
    std::fprintf(stderr, "the web page's process %s; loading the page again in %lld ms\n",
                 describe(reason).english, static_cast<long long>(milliseconds.count()));
    // With the default limits the pauses are 1000, 2000 and 4000 ms, and the fourth end in a row
    // shows the message.
    pause_ = g_timeout_add(static_cast<guint>(milliseconds.count()), on_pause_over, this);
}

gboolean PageFailure::on_pause_over(gpointer data) {
    auto& self = *static_cast<PageFailure*>(data);
    // Cleared before the reload: this source is finished once the function returns, and a process
    // end reported from inside reload_() must be able to set a new timeout.
    self.pause_ = 0;
    self.reload_();
    return G_SOURCE_REMOVE;
}

void PageFailure::show_message(WebKitWebProcessTerminationReason reason) {
    const ReasonText why = describe(reason);
    const int reloads = budget_.reloads_in_a_row();
    std::fprintf(stderr,
                 "the interface could not start: the web page's process %s again after %d "
                 "reloads; the window shows the error\n",
                 why.english, reloads);
    const std::string count = std::to_string(reloads);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    gtk_container_add(GTK_CONTAINER(box),
                      line("<span size='x-large' weight='bold'>界面无法启动</span>"));
    gtk_container_add(GTK_CONTAINER(box), line(std::string("显示界面的页面进程") + why.chinese +
                                               "，重新加载 " + count + " 次后仍未恢复。"));
    gtk_container_add(GTK_CONTAINER(box),
                      line(std::string("<small>The interface could not start: its page process ") +
                           why.english + ", also after " + count + " reloads.</small>"));
    // Shown before it becomes the visible child, since GtkStack does not switch to a hidden child.
    gtk_widget_show_all(box);
    gtk_stack_add_named(stack_, box, "failure");
    gtk_stack_set_visible_child(stack_, box);
}

}  // namespace talvik::framework::detail

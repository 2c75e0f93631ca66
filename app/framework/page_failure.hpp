#pragma once

// What the window does when the page's web process ends: the page is loaded again after a
// pause, a few times (ReloadBudget), and when that does not bring it back, the window says in
// place of the page that the interface could not start, and why.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "framework/reload_budget.hpp"

namespace talvik::framework::detail {

class PageFailure {
  public:
    // `stack` shows the web view and gets the message; `reload` loads the page again.
    PageFailure(GtkStack* stack, std::function<void()> reload);
    ~PageFailure();  // a pending reload is dropped
    PageFailure(const PageFailure&) = delete;
    PageFailure& operator=(const PageFailure&) = delete;

    void process_ended(WebKitWebProcessTerminationReason reason);

  private:
    static gboolean on_pause_over(gpointer data);
    void show_message(WebKitWebProcessTerminationReason reason);

    GtkStack* stack_;  // owned by the window, which outlives this
    std::function<void()> reload_;
    ReloadBudget budget_;
    guint pause_ = 0;  // the pending reload's timeout source
    bool given_up_ = false;
};

}  // namespace talvik::framework::detail

#pragma once

// Owning handles for the GLib and libsecret objects the Secret Service facade uses, so that
// every reference taken is dropped on every path.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace talvik::model::glib {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

// secret_value_unref wipes the secret's memory before releasing it.
struct ValueUnref {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// A list of SecretItem references as returned by a search.
struct ItemListFree {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

inline std::string message_of(const GError* error) {
    return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                         : std::string("unknown error");
}

// A main context of our own, the calling thread's default while it lives: the proxies' signal
// subscriptions and our asynchronous connect dispatch here rather than on the application's
// main loop, and whatever is still queued is dispatched or dropped with it.
class ThreadContext {
  public:
    ThreadContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~ThreadContext() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    GMainContext* get() const { return context_; }

  private:
    GMainContext* context_;
};

}  // namespace talvik::model::glib

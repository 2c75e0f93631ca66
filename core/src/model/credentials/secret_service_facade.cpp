// The Secret Service backend. libsecret's convenience calls (secret_password_*) are not used:
// they let GLib find the session bus on its own, which may autolaunch one; they unlock by
// showing prompts that can wait for ever; and on a locked collection a look-up finds nothing and
// a delete reports success while the secret stays. Here each entry first checks that a session
// bus exists and connects to it with a time limit, opens a Secret Service proxy of its own, and
// searches only the default collection. A locked default collection is handed to the service to
// unlock (the keyring shows its own prompt, answered within a time limit); one that stays locked
// (the user refused, or nobody answered), or a missing one, is storage that is not accessible.

#include <chrono>
#include <string>
#include <utility>

#include "model/credentials/glib_handles.hpp"
#include "model/credentials/secret_facade.hpp"
#include "model/credentials/session_bus_address.hpp"

namespace talvik::model {
namespace {

const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema built{};
        built.name = "io.quillmar.talvik.Credential";
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return &schema;
}

bool is_valid_text(std::string_view text) {
    return text.find('\0') == std::string_view::npos &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

SecretFailure failure_of(const GError* error, std::string_view doing) {
    std::string message(doing);
    message.append(": ");
    message.append(glib::message_of(error));
    if (error != nullptr && error->domain == SECRET_ERROR &&
        error->code == SECRET_ERROR_IS_LOCKED) {
        return SecretFailure::not_accessible(std::move(message));
    }
    return SecretFailure::other(std::move(message));
}

struct ConnectAttempt {
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    bool done = false;
};

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* attempt = static_cast<ConnectAttempt*>(data);
    attempt->connection = g_dbus_connection_new_for_address_finish(result, &attempt->error);
    attempt->done = true;
}

// Cancels the wait that a time limit ends.
gboolean on_connect_limit(gpointer cancellable) {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

// libsecret connects through GLib's shared session-bus connection, synchronously and without a
// limit: a peer that accepts the socket but never answers would hold it for ever, and giving up
// on the shared connection's set-up would fail it for every other user in the process too. So
// a private connection to the same address goes first, on our own context, cancelled at the
// limit; only a bus that answered it is handed to libsecret.
Result<void, SecretFailure> check_session_bus_answers(const std::string& address,
                                                      GMainContext* context,
                                                      std::chrono::milliseconds limit) {
    glib::Object<GCancellable> cancellable(g_cancellable_new());
    ConnectAttempt attempt;
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), on_connected, &attempt);
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timer, on_connect_limit, cancellable.get(), nullptr);
    g_source_attach(timer, context);
    while (!attempt.done) {
        g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);

    const glib::Error error(attempt.error);
    if (attempt.connection == nullptr) {
        if (g_cancellable_is_cancelled(cancellable.get())) {
            return fail(
                SecretFailure::other("cannot connect to the D-Bus session bus: no answer within " +
                                     std::to_string(limit.count()) + " ms"));
        }
        return fail(failure_of(error.get(), "cannot connect to the D-Bus session bus"));
    }
    g_dbus_connection_close_sync(attempt.connection, nullptr, nullptr);
    g_object_unref(attempt.connection);
    return {};
}

// A proxy of our own rather than libsecret's process-wide one, so that nothing outlives the
// operation.
Result<glib::Object<SecretService>, SecretFailure> open_secret_service() {
    GError* raw_error = nullptr;
    glib::Object<SecretService> service(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &raw_error));
    const glib::Error error(raw_error);
    if (service == nullptr) {
        return fail(failure_of(error.get(), "cannot reach the Secret Service"));
    }
    return service;
}

struct UnlockAttempt {
    GError* error = nullptr;
    bool done = false;
};

void on_unlocked(GObject* source, GAsyncResult* result, gpointer data) {
    auto* attempt = static_cast<UnlockAttempt*>(data);
    GList* unlocked = nullptr;
    secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, &attempt->error);
    g_list_free_full(unlocked, g_object_unref);
    attempt->done = true;
}

// libsecret's own unlock: the service unlocks the collection, showing its prompt for the
// keyring's password when it needs one. The prompt's answer arrives on our context, which is
// run until it does, or until the limit cancels the wait. Whether it worked is for the caller to
// see in the collection itself: a refused prompt is no error here.
Result<void, SecretFailure> ask_to_unlock(SecretService* service, SecretCollection* collection,
                                          GMainContext* context, std::chrono::milliseconds limit) {
    glib::Object<GCancellable> cancellable(g_cancellable_new());
    UnlockAttempt attempt;
    GList objects{collection, nullptr, nullptr};
    secret_service_unlock(service, &objects, cancellable.get(), on_unlocked, &attempt);
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timer, on_connect_limit, cancellable.get(), nullptr);
    g_source_attach(timer, context);
    while (!attempt.done) {
        g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    const glib::Error error(attempt.error);
    if (error != nullptr && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return fail(failure_of(error.get(), "cannot unlock the default collection"));
    }
    return {};
}

class SecretServiceEntry final : public SecretEntry {
  public:
    SecretServiceEntry(std::unique_ptr<glib::ThreadContext> context,
                       glib::Object<SecretService> service, std::string_view service_name,
                       std::string_view account, std::chrono::milliseconds unlock_limit)
        : context_(std::move(context)),
          service_(std::move(service)),
          attributes_(secret_attributes_build(credential_schema(), "service",
                                              std::string(service_name).c_str(), "account",
                                              std::string(account).c_str(), nullptr)),
          label_(std::string(service_name) + " " + std::string(account)),
          unlock_limit_(unlock_limit) {}

    Result<SecretString, SecretFailure> read() override {
        auto items = search(SECRET_SEARCH_LOAD_SECRETS);
        if (!items) {
            return fail(std::move(items.error()));
        }
        const glib::Value value(secret_item_get_secret(SECRET_ITEM(items->get()->data)));
        if (value == nullptr) {
            return fail(SecretFailure::other("the Secret Service returned no secret"));
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return SecretString(std::string_view(bytes, length));
    }

    Result<void, SecretFailure> write(const SecretString& secret) override {
        auto collection = default_collection();
        if (!collection) {
            return fail(std::move(collection.error()));
        }
        const glib::Value value(
            secret_value_new(secret.c_str(), static_cast<gssize>(secret.size()), "text/plain"));
        GError* raw_error = nullptr;
        const glib::Object<SecretItem> item(secret_item_create_sync(
            collection->get(), credential_schema(), attributes_.get(), label_.c_str(), value.get(),
            SECRET_ITEM_CREATE_REPLACE, nullptr, &raw_error));
        const glib::Error error(raw_error);
        if (item == nullptr) {
            return fail(failure_of(error.get(), "cannot save the secret"));
        }
        return {};
    }

    Result<void, SecretFailure> remove() override {
        auto items = search(SECRET_SEARCH_NONE);
        if (!items) {
            return fail(std::move(items.error()));
        }
        for (GList* node = items->get(); node != nullptr; node = node->next) {
            GError* raw_error = nullptr;
            const bool deleted =
                secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &raw_error);
            const glib::Error error(raw_error);
            if (!deleted) {
                return fail(failure_of(error.get(), "cannot delete the secret"));
            }
        }
        return {};
    }

  private:
    Result<glib::Object<SecretCollection>, SecretFailure> find_default_collection() {
        GError* raw_error = nullptr;
        glib::Object<SecretCollection> collection(
            secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                             SECRET_COLLECTION_NONE, nullptr, &raw_error));
        const glib::Error error(raw_error);
        if (error != nullptr) {
            return fail(failure_of(error.get(), "cannot find the default collection"));
        }
        if (collection == nullptr) {
            return fail(
                SecretFailure::not_accessible("the Secret Service has no default collection"));
        }
        return collection;
    }

    // Without a usable default collection the other calls would silently see nothing. A locked
    // one is unlocked first if the user agrees, and looked up again: a proxy's locked state is
    // the one it was made with.
    Result<glib::Object<SecretCollection>, SecretFailure> default_collection() {
        auto collection = find_default_collection();
        if (!collection || !secret_collection_get_locked(collection->get())) {
            return collection;
        }
        auto asked =
            ask_to_unlock(service_.get(), collection->get(), context_->get(), unlock_limit_);
        if (!asked) {
            return fail(std::move(asked.error()));
        }
        collection = find_default_collection();
        if (collection && secret_collection_get_locked(collection->get())) {
            return fail(SecretFailure::not_accessible(
                "the default collection of the Secret Service is locked"));
        }
        return collection;
    }

    // The matching items of the default collection, at least one, all of them unlocked.
    Result<glib::ItemList, SecretFailure> search(SecretSearchFlags flags) {
        auto collection = default_collection();
        if (!collection) {
            return fail(std::move(collection.error()));
        }
        GError* raw_error = nullptr;
        glib::ItemList items(secret_collection_search_sync(
            collection->get(), credential_schema(), attributes_.get(),
            static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr, &raw_error));
        const glib::Error error(raw_error);
        if (error != nullptr) {
            return fail(failure_of(error.get(), "cannot search the Secret Service"));
        }
        if (items == nullptr) {
            return fail(SecretFailure::no_entry());
        }
        for (GList* node = items.get(); node != nullptr; node = node->next) {
            // The collection was locked after we looked at it.
            if (secret_item_get_locked(SECRET_ITEM(node->data))) {
                return fail(SecretFailure::not_accessible(
                    "the default collection of the Secret Service is locked"));
            }
        }
        return items;
    }

    // Destroyed in reverse order: the proxy first, then the context its signals go to.
    std::unique_ptr<glib::ThreadContext> context_;
    glib::Object<SecretService> service_;
    glib::HashTable attributes_;
    std::string label_;
    std::chrono::milliseconds unlock_limit_;
};

class SecretServiceFacade final : public SecretFacade {
  public:
    SecretServiceFacade(std::chrono::milliseconds connect_limit,
                        std::chrono::milliseconds unlock_limit)
        : connect_limit_(connect_limit), unlock_limit_(unlock_limit) {}

    Result<std::unique_ptr<SecretEntry>, SecretFailure> open_entry(
        std::string_view service, std::string_view account) override {
        // D-Bus strings must be UTF-8; GLib would refuse anything else only with a critical
        // warning and a null where an object is expected.
        if (!is_valid_text(service) || !is_valid_text(account)) {
            return fail(SecretFailure::other(
                "the service or account name is not valid UTF-8 text without NUL"));
        }
        const auto address =
            resolve_session_bus_address(read_session_bus_environment(), is_own_socket);
        if (!address) {
            return fail(SecretFailure::other(address.error()));
        }
        auto context = std::make_unique<glib::ThreadContext>();
        auto answered = check_session_bus_answers(*address, context->get(), connect_limit_);
        if (!answered) {
            return fail(std::move(answered.error()));
        }
        auto secret_service = open_secret_service();
        if (!secret_service) {
            return fail(std::move(secret_service.error()));
        }
        return std::make_unique<SecretServiceEntry>(std::move(context), std::move(*secret_service),
                                                    service, account, unlock_limit_);
    }

  private:
    std::chrono::milliseconds connect_limit_;
    std::chrono::milliseconds unlock_limit_;
};

}  // namespace

std::shared_ptr<SecretFacade> make_secret_service_facade(std::chrono::milliseconds connect_limit,
                                                         std::chrono::milliseconds unlock_limit) {
    return std::make_shared<SecretServiceFacade>(connect_limit, unlock_limit);
}

}  // namespace talvik::model

/*
 * Connects the page to the command dispatcher. install_script_bridge() injects a script that
 * carries the token and listens for messages; on_message() checks each one on the GTK thread,
 * turns it into an IncomingCall and posts that to the core. The answer comes back through a
 * Responder, whose ScriptReplyPort queues it for the GTK thread again. Channel takes branch off
 * early and use the WebKit reply directly, without a Responder.
 */
#include "framework/script_bridge.hpp"

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "common/secret.hpp"
#include "framework/bridge_script.hpp"
#include "framework/dispatch.hpp"
#include "framework/webview_host.hpp"

namespace talvik::framework::detail {

namespace {

// Answers through WebKit's reply object, on the GTK thread.
class ScriptReplyPort final : public ReplyPort {
  public:
    // WebKit's reply and context are needed after the signal handler has returned, so the port
    // takes a reference to each. The task queued by answer() gives them back, which relies on
    // answer() being called just once.
    ScriptReplyPort(std::shared_ptr<MainQueue> queue, WebKitScriptMessageReply* reply,
                    JSCContext* context)
        : queue_(std::move(queue)),
          reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}

    void answer(bool ok, std::string text) override {
        // The caller may be on a worker thread, so the JavaScript objects are touched only inside
        // the posted task.
        queue_->post([reply = reply_, context = context_, ok, text = std::move(text)] {
            if (ok) {
                // The page parses the text: a JSON string survives the trip unchanged, where a
                // converted value would not (typed arrays, large integers).
                auto* owned = new std::string(std::move(text));
                GBytes* bytes = g_bytes_new_with_free_func(
                    owned->data(), owned->size(),
                    [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
                JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
                // Drops only this function's reference; the JavaScript string holds its own for as
                // long as it needs the bytes.
                g_bytes_unref(bytes);
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply, text.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

  private:
    std::shared_ptr<MainQueue> queue_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    GRef<JSCValue> value(jsc_value_object_get_property(object, name));
    // A missing property and one of another type look the same to the caller; numbers and objects
    // are not converted to text.
    if (!value || !jsc_value_is_string(value.get())) {
        return std::nullopt;
    }
    GOwnedString text(jsc_value_to_string(value.get()));
    return std::string(text.get() ? text.get() : "");
}

// The same for a text that may hold a secret: the only copy left is one that is wiped.
std::optional<SecretString> secret_property(JSCValue* object, const char* name) {
    GRef<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) {
        return std::nullopt;
    }
    GOwnedString text(jsc_value_to_string(value.get()));
    if (!text.get()) {
        return SecretString();
    }
    // The size is measured first, because both the copy and the wipe depend on it. The buffer is
    // overwritten before GOwnedString frees it, so the text does not linger in released heap
    // memory.
    const std::size_t size = std::strlen(text.get());
    SecretString secret(std::string_view(text.get(), size));
    secure_wipe(text.mutable_data(), size);
    return secret;
}

std::optional<std::uint64_t> serial_property(JSCValue* object, const char* name) {
    GRef<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_number(value.get())) {
        return std::nullopt;
    }
    const double number = jsc_value_to_double(value.get());
    // Serial numbers are whole numbers from 1 that a double holds exactly.
    if (!(number >= 1 && number <= 9007199254740991.0) ||
        number != static_cast<double>(static_cast<std::uint64_t>(number))) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(number);
}

// True when the message was a take ({token, take}: the text of a channel delivery), which is
// then answered or held (channel_bytes.hpp).
bool answered_take(WebViewHost& host, JSCValue* message, WebKitScriptMessageReply* reply) {
    if (!jsc_value_is_object(message)) {
        return false;
    }
    const auto serial = serial_property(message, "take");
    // Without a valid serial the message is no take and goes on to the ordinary command checks.
    if (!serial) {
        return false;
    }
    const auto token = string_property(message, "token");
    if (token && *token == host.token() && host.showing_app_page()) {
        host.channel_bytes().take(*serial, jsc_value_get_context(message), reply);
    } else {
        // A refused take has been answered too, so the function still returns true and the reply
        // is not used a second time.
        webkit_script_message_reply_return_error_message(reply, refused_text);
    }
    return true;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    AppCore& core = host.core();
    // Takes are handled before the Responder exists: a Responder dropped unanswered would reject
    // the same reply that the take is to answer.
    if (answered_take(host, message, reply)) {
        return TRUE;
    }
    Responder responder(std::make_unique<ScriptReplyPort>(core.queue().shared_from_this(), reply,
                                                          jsc_value_get_context(message)));
    if (!jsc_value_is_object(message)) {
        responder.reject(refused_text);
        return TRUE;
    }
    const auto token = string_property(message, "token");
    // The token and the page are checked before any command field is read. The refusal text is the
    // same as for a message that is not an object, so it does not tell which check failed.
    if (!token || *token != host.token() || !host.showing_app_page()) {
        responder.reject(refused_text);
        return TRUE;
    }
    IncomingCall call;
    auto name = string_property(message, "cmd");
    if (!name) {
        responder.reject("invalid command name");
        return TRUE;
    }
    call.name = std::move(*name);
    call.body = secret_property(message, "body");
    call.bytes = string_property(message, "bytes");
    // Exactly one of the two must be present: both or neither make the two sides equal, and the
    // call is rejected.
    if (call.body.has_value() == call.bytes.has_value()) {
        responder.reject("invalid command body");
        return TRUE;
    }
    // Read on arrival rather than when the call is dispatched, so a call that waits keeps the
    // generation it was made in.
    call.generation = core.generation();
    const AppOptions& options = core.options();
    // The one label serves as window and webview, so a grant naming it in either list fits.
    // Marking the caller local rests on the showing_app_page() check above.
    call.caller = Caller{options.window.label, options.window.label,
                         webkit_web_view_get_uri(host.view()), true};
    // The task shares ownership of the core, and its copy of the responder keeps the call open
    // after this handler returns.
    core.post_call([core = core.shared_from_this(), call = std::move(call), responder]() mutable {
        dispatch_call(core, std::move(call), responder);
    });
    // Tells WebKit that the message is handled, although the answer may come later.
    return TRUE;
}

std::string bridge_source(const WebViewHost& host) {
    const nlohmann::json config = {{"token", host.token()}, {"handler", message_handler_name}};
    // The script text has to be a function expression, as it is called on the spot with the config
    // object as its argument. dump() quotes and escapes the values, so they form valid JavaScript
    // literals.
    std::string source(bridge_script);
    source += "(";
    source += config.dump();
    source += ");\n";
    return source;
}

}  // namespace

void install_script_bridge(WebViewHost& host, WebKitUserContentManager* content) {
    const AppOptions& options = host.core().options();
    const std::string pattern = options.scheme + "://" + options.host + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    const std::string source = bridge_source(host);
    // Only the top frame gets the bridge, not embedded frames, and it runs at document start so
    // that it is in place before the page's own scripts.
    GRef<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content, script.get());

    const std::string signal =
        std::string("script-message-with-reply-received::") + message_handler_name;
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens. The host goes in as a bare pointer and must outlive the connection.
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &host);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, message_handler_name, nullptr);
}

}  // namespace talvik::framework::detail

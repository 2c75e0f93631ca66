/*
 * Answers requests for the application's scheme in two stages. serve() runs on the GTK thread and
 * refuses a wrong method, host or path at once; for a known asset it hands the decompression to
 * the executor, which posts the result back to the main queue. Both routes end in finish(), which
 * builds the WebKit response and its headers. The request carries an extra reference while it
 * travels between the threads.
 */
#include "framework/scheme_handler.hpp"

#include <asio/post.hpp>
#include <string>
#include <utility>

#include "framework/webview_host.hpp"

namespace talvik::framework::detail {

namespace {

struct Reply {
    int status = 200;
    const char* reason = "OK";
    std::string content_type = "text/plain";
    std::string body;
};

// GTK thread.
void finish(WebKitURISchemeRequest* request, const std::string& policy, Reply reply) {
    // The body moves to the heap because WebKit may read the stream after this function has
    // returned. The GBytes points into the string without copying it, and its free function
    // deletes the string when the last reference goes.
    auto* text = new std::string(std::move(reply.body));
    GRef<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        text));
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status),
                                          reply.reason);
    webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace whatever the response had, the type included: it goes in here too.
    soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    // Makes WebKit keep to the declared type instead of guessing one from the content, so
    // mime_type_for() has to give scripts and styles their proper types.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Reply not_found() {
    return {404, "Not Found", "text/plain", "not found"};
}

// The host part of a URI, or empty.
std::string host_of(const char* uri) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    // A URI that cannot be parsed yields an empty host, which serve() then compares like any
    // other.
    if (!parsed) {
        return {};
    }
    const char* host = g_uri_get_host(parsed);
    std::string result = host ? host : "";
    g_uri_unref(parsed);
    return result;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto& host = *static_cast<WebViewHost*>(data);
    AppCore& core = host.core();
    const AppOptions& options = core.options();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A request that reports no method is let through like a GET.
    if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
        finish(request, options.content_security_policy,
               {405, "Method Not Allowed", "text/plain", "method not allowed"});
        return;
    }
    if (host_of(webkit_uri_scheme_request_get_uri(request)) != options.host) {
        finish(request, options.content_security_policy, not_found());
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(request);
    // The bare root stands for the start page: with a page of "index.html", "/" becomes
    // "/index.html".
    if (path.empty() || path == "/") {
        path = "/" + options.window.page;
    }
    // Without an asset set, every path is answered with 404.
    const Asset* asset = options.assets ? options.assets->find(path) : nullptr;
    if (!asset) {
        finish(request, options.content_security_policy, not_found());
        return;
    }
    // Decompression runs on a worker; the answer comes back through the main queue.
    g_object_ref(request);
    // The job owns a share of the core, but the asset is a bare pointer, so the asset set must
    // stay in place until the job has run.
    asio::post(core.executor(), [core = core.shared_from_this(), request, asset] {
        Reply reply;
        if (auto bytes = decompress(*asset)) {
            reply.body = std::move(*bytes);
            reply.content_type = std::string(mime_type_for(asset->path));
        } else {
            // The decompression error becomes the body of the 500 response, as plain text.
            reply = {500, "Internal Server Error", "text/plain", std::move(bytes.error())};
        }
        // The task's GRef takes over the reference added before the job was posted and drops it
        // once the response is handed over. The lambda is mutable so that the body can be moved on
        // rather than copied.
        core->queue().post([core, request, reply = std::move(reply)]() mutable {
            GRef<WebKitURISchemeRequest> owned(request);
            finish(owned.get(), core->options().content_security_policy, std::move(reply));
        });
    });
}

}  // namespace

void register_app_scheme(WebViewHost& host, WebKitWebContext* context) {
    const std::string& scheme = host.core().options().scheme;
    // The host is passed as a bare pointer with no destroy function, so WebKit does not keep it
    // alive.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &host, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace talvik::framework::detail

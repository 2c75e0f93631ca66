#include "updater/https_fetch.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

namespace talvik::updater {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
    void operator()(CURL* curl) const { ::curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Why a callback stopped the transfer; curl itself only sees "aborted".
enum class Abort { none, bad_status, too_large, stalled, cancelled, failed };

struct Transfer {
    CURL* curl = nullptr;
    const FetchRequest* request = nullptr;
    std::stop_token stop;
    std::chrono::milliseconds stall_timeout{};

    std::string body;
    bool started = false;
    long status = 0;
    Abort abort = Abort::none;
    curl_off_t moved = -1;
    Clock::time_point last_activity = Clock::now();

    void report(const DownloadEvent& event) const {
        if (request->progress != nullptr && *request->progress) (*request->progress)(event);
    }

    // Runs once the final answer's headers are in: checks the status and the announced size,
    // then reports Started.
    bool begin() {
        started = true;
        ::curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            abort = Abort::bad_status;
            return false;
        }
        curl_off_t length = -1;
        std::optional<std::uint64_t> content_length;
        if (::curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
            content_length = static_cast<std::uint64_t>(length);
            if (*content_length > request->max_bytes) {
                abort = Abort::too_large;
                return false;
            }
            body.reserve(static_cast<std::size_t>(*content_length));
        }
        report(DownloadStarted{content_length});
        return true;
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    try {
        if (!transfer.started && !transfer.begin()) return 0;
        if (length > transfer.request->max_bytes - transfer.body.size()) {
            transfer.abort = Abort::too_large;
            return 0;
        }
        transfer.body.append(data, length);
        transfer.report(DownloadChunk{length});
        return length;
    } catch (...) {
        // Nothing may unwind through libcurl's C frames.
        transfer.abort = Abort::failed;
        return 0;
    }
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t,
                curl_off_t uploaded) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.stop.stop_requested()) {
        transfer.abort = Abort::cancelled;
        return 1;
    }
    // libcurl calls this about once a second even while nothing arrives, which is what lets a
    // silent server be noticed; any byte in either direction counts as progress.
    const Clock::time_point now = Clock::now();
    if (downloaded + uploaded != transfer.moved) {
        transfer.moved = downloaded + uploaded;
        transfer.last_activity = now;
    } else if (now - transfer.last_activity >= transfer.stall_timeout) {
        transfer.abort = Abort::stalled;
        return 1;
    }
    return 0;
}

// libcurl's own sockets are inheritable: a program started while a download runs (a restart, the
// RDP client) would hold the connection to the update server.
curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) noexcept {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

std::string seconds_text(std::chrono::milliseconds duration) {
    const auto tenths = (duration.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text + " s";
}

UpdateError curl_failure(CURLcode code, const char* error_buffer, const UpdaterConfig& config,
                         const FetchRequest& request) {
    switch (code) {
        case CURLE_FILESIZE_EXCEEDED:
            return too_large_error(request.what, request.max_bytes);
        case CURLE_UNSUPPORTED_PROTOCOL:
            return insecure_transport_error("the address or a redirect is not HTTPS");
        case CURLE_OPERATION_TIMEDOUT:
            return timeout_error("no connection to the update server within " +
                                 seconds_text(config.connect_timeout));
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            // The library's own text here may speak of a "certificate signature", which is not
            // the package's signature; our wording keeps the two apart.
            return network_error("the server's TLS certificate was not accepted");
        case CURLE_SSL_CACERT_BADFILE:
            return network_error("the trusted certificate authorities could not be loaded");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return network_error("the TLS handshake with the update server failed");
        case CURLE_TOO_MANY_REDIRECTS:
            return network_error("too many redirects");
        default:
            return network_error(error_buffer[0] != '\0' ? error_buffer
                                                         : ::curl_easy_strerror(code));
    }
}

UpdateError abort_failure(const Transfer& transfer, const UpdaterConfig& config) {
    switch (transfer.abort) {
        case Abort::bad_status:
            return http_status_error(transfer.status);
        case Abort::too_large:
            return too_large_error(transfer.request->what, transfer.request->max_bytes);
        case Abort::stalled:
            return timeout_error("no data from the update server for " +
                                 seconds_text(config.stall_timeout));
        case Abort::cancelled:
            return cancelled_error();
        case Abort::none:
        case Abort::failed:
            break;
    }
    return network_error("the transfer was stopped by an internal failure");
}

// Applies every option; a libcurl that refuses one of them (an HTTPS-only rule above all) must
// not be used with the rest.
class Options {
  public:
    explicit Options(CURL* curl) : curl_(curl) {}
    template <class Value>
    Options& set(CURLoption option, Value value) {
        if (ok_ && ::curl_easy_setopt(curl_, option, value) != CURLE_OK) ok_ = false;
        return *this;
    }
    bool ok() const { return ok_; }

  private:
    CURL* curl_;
    bool ok_ = true;
};

bool configure(CURL* curl, const UpdaterConfig& config, const FetchRequest& request,
               Transfer& transfer, char* error_buffer) {
    Options options(curl);
    const std::string url(request.url);
    options.set(CURLOPT_ERRORBUFFER, error_buffer)
        .set(CURLOPT_URL, url.c_str())
        .set(CURLOPT_PROTOCOLS_STR, "https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
        .set(CURLOPT_FOLLOWLOCATION, 1L)
        .set(CURLOPT_MAXREDIRS, 5L)
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        .set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))
        .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()))
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_USERAGENT, "Talvik updater")
        .set(CURLOPT_MAXFILESIZE_LARGE,
             static_cast<curl_off_t>(std::min<std::uint64_t>(
                 request.max_bytes, std::numeric_limits<curl_off_t>::max())))
        .set(CURLOPT_WRITEFUNCTION, &on_body)
        .set(CURLOPT_WRITEDATA, &transfer)
        .set(CURLOPT_NOPROGRESS, 0L)
        .set(CURLOPT_XFERINFOFUNCTION, &on_progress)
        .set(CURLOPT_XFERINFODATA, &transfer)
        .set(CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec_socket);
    if (!config.ca_file.empty()) {
        // Only the configured authorities: no folder of system certificates besides them.
        options.set(CURLOPT_CAINFO, config.ca_file.c_str())
            .set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    return options.ok();
}

}  // namespace

bool is_https_address(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(), [](char expected, char c) {
        return expected == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    });
}

Result<std::string, UpdateError> fetch_https(const UpdaterConfig& config,
                                             const FetchRequest& request, std::stop_token stop) {
    if (!is_https_address(request.url)) {
        return fail(insecure_transport_error("the address is not HTTPS"));
    }
    // libcurl sets itself up on first use; from 7.84 on (with the "threadsafe" feature that
    // Debian's build has) that is safe from any thread, so no process-wide init call is needed.
    CurlHandle curl(::curl_easy_init());
    if (!curl) return fail(network_error("libcurl could not be started"));

    Transfer transfer;
    transfer.curl = curl.get();
    transfer.request = &request;
    transfer.stop = std::move(stop);
    transfer.stall_timeout = config.stall_timeout;
    char error_buffer[CURL_ERROR_SIZE] = {};
    if (!configure(curl.get(), config, request, transfer, error_buffer)) {
        return fail(network_error("libcurl does not support the HTTPS-only settings"));
    }

    transfer.last_activity = Clock::now();
    const CURLcode code = ::curl_easy_perform(curl.get());
    if (transfer.abort != Abort::none) return fail(abort_failure(transfer, config));
    if (code != CURLE_OK) return fail(curl_failure(code, error_buffer, config, request));
    // An empty body never reached on_body: its status and Started are checked here.
    if (!transfer.started && !transfer.begin()) return fail(abort_failure(transfer, config));
    transfer.report(DownloadFinished{});
    return std::move(transfer.body);
}

}  // namespace talvik::updater

#pragma once

// What went wrong in a check or an install. The interface sorts failures by words in `message`
// (signature, then timeout, then network words such as "network" and "http", then permission),
// so each kind's text starts with a phrase that carries its own word, and the details appended
// to it are our own wording, never text from the server, which could carry another category's
// word and put the failure in the wrong box.

#include <cstdint>
#include <string>
#include <string_view>

namespace talvik::updater {

enum class UpdateErrorKind {
    invalid_settings,    // an endpoint that is not HTTPS, a running version that does not parse
    insecure_transport,  // a plain-HTTP address or redirect
    network,             // name resolution, connection, TLS, a broken transfer
    http_status,         // the server answered, but not with 2xx
    timeout,             // no connection in time, or a transfer that stalled
    too_large,           // manifest or package above its limit
    manifest,            // the manifest is not what it should be
    signature,           // the public key or the signature is malformed or does not verify
    permission,          // the install folder cannot be written
    install,             // any other failure while writing the new executable
    cancelled,           // the caller's stop token fired
};

struct UpdateError {
    UpdateErrorKind kind;
    std::string message;

    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

// Each builds the error with its category word in front of `detail`.
UpdateError invalid_settings_error(std::string_view detail);
UpdateError insecure_transport_error(std::string_view detail);
UpdateError network_error(std::string_view detail);
UpdateError http_status_error(long status);
UpdateError timeout_error(std::string_view detail);
UpdateError too_large_error(std::string_view what, std::uint64_t limit);
UpdateError manifest_error(std::string_view detail);
UpdateError signature_error(std::string_view detail);
UpdateError permission_error(std::string_view detail);
UpdateError install_error(std::string_view detail);
UpdateError cancelled_error();

}  // namespace talvik::updater

/*
 * Builds the updater's errors, pairing each kind with a fixed opening phrase. Every builder goes
 * through make(), which puts the variable detail after that phrase. Because the interface sorts
 * failures by words in the text, rewording a phrase can change how a failure is shown.
 */
#include "updater/update_error.hpp"

#include <cstdint>

namespace talvik::updater {
namespace {

// Joins the two parts with ": " and leaves the separator out when `detail` is empty, so no message
// ends in a dangling colon.
UpdateError make(UpdateErrorKind kind, std::string_view prefix, std::string_view detail) {
    std::string message(prefix);
    if (!detail.empty()) {
        message += ": ";
        message += detail;
    }
    return {kind, std::move(message)};
}

}  // namespace

UpdateError invalid_settings_error(std::string_view detail) {
    return make(UpdateErrorKind::invalid_settings, "invalid updater settings", detail);
}

UpdateError insecure_transport_error(std::string_view detail) {
    return make(UpdateErrorKind::insecure_transport,
                "refused to use a non-HTTPS address for the update", detail);
}

UpdateError network_error(std::string_view detail) {
    return make(UpdateErrorKind::network, "network error while talking to the update server",
                detail);
}

// Status 404 ends the message with "HTTP status: 404".
UpdateError http_status_error(long status) {
    return make(UpdateErrorKind::http_status, "the update server answered with HTTP status",
                std::to_string(status));
}

UpdateError timeout_error(std::string_view detail) {
    return make(UpdateErrorKind::timeout, "update timeout", detail);
}

// `what` opens the sentence, so it should read as its subject; a limit of 1 << 20 ends the text
// with "1048576 bytes".
UpdateError too_large_error(std::string_view what, std::uint64_t limit) {
    return make(UpdateErrorKind::too_large, std::string(what) + " is larger than the limit",
                std::to_string(limit) + " bytes");
}

UpdateError manifest_error(std::string_view detail) {
    return make(UpdateErrorKind::manifest, "the update manifest is invalid", detail);
}

UpdateError signature_error(std::string_view detail) {
    return make(UpdateErrorKind::signature, "update signature check failed", detail);
}

UpdateError permission_error(std::string_view detail) {
    return make(UpdateErrorKind::permission, "permission denied while installing the update",
                detail);
}

UpdateError install_error(std::string_view detail) {
    return make(UpdateErrorKind::install, "the update could not be installed", detail);
}

// The empty detail leaves just the phrase.
UpdateError cancelled_error() {
    return make(UpdateErrorKind::cancelled, "the update was cancelled", {});
}

}  // namespace talvik::updater

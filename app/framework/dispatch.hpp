#pragma once

// Routing of one call from the page, on a worker thread: the body is decoded, names with a colon
// go to a module or plugin after the access check, all others to the application's command
// handler. Every path ends in exactly one answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/secret.hpp"
#include "framework/permissions.hpp"
#include "framework/responder.hpp"

namespace talvik::framework::detail {

class AppCore;

struct IncomingCall {
    std::string name;
    // Exactly one of the two: the JSON text of the argument object, or Base64 of a byte body.
    // The text may hold a secret of the call, so it is kept where it is wiped on release.
    std::optional<SecretString> body;
    std::optional<std::string> bytes;
    std::uint64_t generation = 0;
    Caller caller;
};

void dispatch_call(const std::shared_ptr<AppCore>& core, IncomingCall call, Responder responder);

}  // namespace talvik::framework::detail

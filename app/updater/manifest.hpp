#pragma once

// The release manifest at the updater endpoint:
//   {"version": "0.3.0", "notes": "...", "pub_date": "2025-03-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 .minisig>"}}}
// "notes" and "pub_date" may be absent or null; members not named here are ignored.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updater/update_error.hpp"
#include "updater/version.hpp"

namespace talvik::updater {

struct PlatformPackage {
    std::string url;
    std::string signature;
};

struct Manifest {
    std::string version_text;
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // No value when "platforms" has no entry for the platform asked for.
    std::optional<PlatformPackage> package;
};

// Fails with a manifest error for anything but a JSON object of the shape above, including an
// entry for `platform` without a text "url" and "signature". Whether a missing entry matters is
// the caller's to judge: it does not when the release is not newer anyway.
Result<Manifest, UpdateError> parse_manifest(std::string_view text, std::string_view platform);

}  // namespace talvik::updater

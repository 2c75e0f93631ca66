#pragma once

// Test builds only: lets a test point the running application's updater at its own release
// server. TALVIK_UPDATER_OVERRIDE names a JSON file
//   {"endpoint": "https://127.0.0.1:PORT/talvik/latest.json",
//    "public_key": "<Base64 of the minisign public-key text>",
//    "ca_file": "/path/to/ca.pem"}
// whose values replace those the build was configured with; the install target stays the
// running executable.

#ifndef TALVIK_AUTOMATION
#error "the updater override exists in test builds only"
#endif

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace talvik::shell {

inline constexpr char updater_override_variable[] = "TALVIK_UPDATER_OVERRIDE";

namespace detail {

inline Result<std::string, std::string> override_text(const nlohmann::json& document,
                                                      const char* name) {
    const auto member = document.find(name);
    if (member == document.end() || !member->is_string() || member->get<std::string>().empty()) {
        return fail(std::string("\"") + name + "\" is missing or not a non-empty string");
    }
    return member->get<std::string>();
}

inline Result<void, std::string> apply_override(const nlohmann::json& document,
                                                updater::UpdaterConfig& config) {
    if (!document.is_object()) {
        return fail(std::string("it is not a JSON object"));
    }
    for (const auto& [name, value] : document.items()) {
        if (name != "endpoint" && name != "public_key" && name != "ca_file") {
            return fail("unknown member \"" + name + "\"");
        }
    }
    auto endpoint = override_text(document, "endpoint");
    if (!endpoint) return fail(std::move(endpoint.error()));
    if (!endpoint->starts_with("https://")) {
        return fail(std::string("\"endpoint\" is not an https:// address"));
    }
    auto public_key = override_text(document, "public_key");
    if (!public_key) return fail(std::move(public_key.error()));
    if (auto key = updater::parse_public_key(*public_key); !key) {
        return fail("\"public_key\" is not usable: " + key.error().message);
    }
    auto ca_file = override_text(document, "ca_file");
    if (!ca_file) return fail(std::move(ca_file.error()));
    if (!std::ifstream(*ca_file, std::ios::binary)) {
        return fail("\"ca_file\" " + *ca_file + " cannot be read");
    }
    config.endpoint = std::move(*endpoint);
    config.public_key = std::move(*public_key);
    config.ca_file = std::move(*ca_file);
    return {};
}

}  // namespace detail

// Leaves `config` as it is when the variable is not set; fails (and changes nothing) for a file
// that is missing or not exactly of the shape above.
inline Result<void, std::string> apply_updater_override(updater::UpdaterConfig& config) {
    const char* path = std::getenv(updater_override_variable);
    if (path == nullptr) return {};
    const std::string where = std::string(updater_override_variable) + " (" + path + "): ";
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(where + "the file cannot be read");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (document.is_discarded()) return fail(where + "it is not valid JSON");
        updater::UpdaterConfig changed = config;
        if (auto applied = detail::apply_override(document, changed); !applied) {
            return fail(where + applied.error());
        }
        config = std::move(changed);
        return {};
    } catch (const std::exception&) {
        return fail(where + "it could not be read");
    }
}

}  // namespace talvik::shell

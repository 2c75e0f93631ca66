#pragma once

// JSON forms of the host records and the settings. Writers produce the compact form (command
// results) or the pretty form (the store files: two spaces per level, no final line break).
// Readers apply the same strict rules to file text and to an already parsed command argument.

#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "model/records/host_profile.hpp"
#include "model/records/settings.hpp"

namespace talvik::model {

// A failed read; the text names what failed and, for a read from text, where.
struct JsonReadError {
    std::string message;
    // Memory ran out: the text may be valid, so it must not be treated as corrupt.
    bool out_of_memory = false;
};

Result<std::vector<HostProfile>, JsonReadError> parse_host_list_json(std::string_view bytes);
void write_host_list_pretty_json(const std::vector<HostProfile>& hosts, std::string& out);
std::string serialize_host_list_json(const std::vector<HostProfile>& hosts);

Result<Settings, JsonReadError> parse_settings_json(std::string_view bytes);
void write_settings_pretty_json(const Settings& settings, std::string& out);
std::string serialize_settings_json(const Settings& settings);

std::string serialize_import_preview_json(const ImportPreview& preview);
std::string serialize_host_profile_json(const HostProfile& profile);

// Command arguments, already parsed into a JSON value by the command surface.
Result<HostProfile, JsonReadError> read_host_profile(const json::Value& value);
Result<std::vector<HostProfile>, JsonReadError> read_host_list(const json::Value& value);
Result<ConnectRequest, JsonReadError> read_connect_request(const json::Value& value);
Result<Settings, JsonReadError> read_settings(const json::Value& value);

}  // namespace talvik::model

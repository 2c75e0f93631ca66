/*
 * Picks the base folder from the environment on each call and joins the checked identifier to it
 * as one component.
 */
#include "framework/paths.hpp"

#include <cstdlib>

namespace talvik::framework {

Result<std::filesystem::path, std::string> app_config_dir(std::string_view identifier) {
    // A slash could add levels or, in front, replace the base folder in the join.
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
        identifier == "..") {
        return fail(std::string("the application identifier is not a folder name"));
    }
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value counts as unset, so HOME is tried next.
    if (config_home && *config_home && std::filesystem::path(config_home).is_absolute()) {
        return std::filesystem::path(config_home) / identifier;
    }
    const char* home = std::getenv("HOME");
    if (home && *home) {
        return std::filesystem::path(home) / ".config" / identifier;
    }
    return fail(std::string(
        "could not find the configuration folder: neither XDG_CONFIG_HOME nor HOME is set"));
}

}  // namespace talvik::framework

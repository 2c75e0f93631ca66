/*
 * Derives every path from the environment or the given folder; nothing here touches the disk.
 */
#include "model/stores/paths.hpp"

#include <cstdlib>

namespace talvik::model {
namespace {

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable; an empty one is mapped to null too, so both fall
    // through to the next choice.
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::filesystem::path home_dir() {
    if (const char* profile = non_empty_env("USERPROFILE")) return profile;
    if (const char* home = non_empty_env("HOME")) return home;
    return ".";
}

std::filesystem::path hosts_path(const std::filesystem::path& config_folder) {
    return config_folder / "hosts.json";
}

std::filesystem::path settings_path(const std::filesystem::path& config_folder) {
    return config_folder / "settings.json";
}

}  // namespace talvik::model

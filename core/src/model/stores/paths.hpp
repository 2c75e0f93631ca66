#pragma once

// Where the stores live: the user's home folder, and the files of the configuration folder that
// the application shell resolves at start-up and hands to every store operation.

#include <filesystem>

namespace talvik::model {

// USERPROFILE if set and not empty, else HOME if set and not empty, else ".". Values are taken
// as they are (not trimmed) and read again on every call.
std::filesystem::path home_dir();

std::filesystem::path hosts_path(const std::filesystem::path& config_folder);
std::filesystem::path settings_path(const std::filesystem::path& config_folder);

}  // namespace talvik::model

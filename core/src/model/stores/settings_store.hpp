#pragma once

// settings.json, the application settings. Settings are never validated: any theme text and any
// keepalive are stored and returned unchanged.

#include <cstddef>
#include <filesystem>

#include "common/result.hpp"
#include "model/records/settings.hpp"
#include "model/stores/store_error.hpp"

namespace talvik::model {

// The largest settings.json read (three values; the theme is free text). A larger file is an
// I/O error and stays untouched.
inline constexpr std::size_t max_settings_file_bytes = std::size_t{1} << 20;

// The settings of settings.json; the defaults of Settings when the file does not exist. A file
// that does not parse (a missing key included) is moved to settings.corrupt.<millis> and
// reported as StoreError::Corrupt.
Result<Settings, StoreError> load_settings(const std::filesystem::path& config_folder);

// Creates the folder and replaces settings.json whole under settings.lock.
Result<void, StoreError> save_settings(const std::filesystem::path& config_folder,
                                       const Settings& settings);

}  // namespace talvik::model

#pragma once

// Where an application keeps its files on this desktop.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvik::framework {

// $XDG_CONFIG_HOME (when set to an absolute path), else $HOME/.config, joined with the
// application identifier. Fails when neither variable gives a folder. Creates nothing.
Result<std::filesystem::path, std::string> app_config_dir(std::string_view identifier);

}  // namespace talvik::framework

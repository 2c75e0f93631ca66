#include "updater/updater.hpp"
#include "updater_build_settings.hpp"

namespace talvik::updater {

UpdaterConfig build_config() {
    UpdaterConfig config;
    config.endpoint = generated::endpoint;
    config.public_key = generated::public_key;
    // Resolved now, while the path still names the file that runs (see running_executable_path).
    if (auto path = running_executable_path()) config.install_path = std::move(*path);
    return config;
}

}  // namespace talvik::updater

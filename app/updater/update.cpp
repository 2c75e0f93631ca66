/*
 * Builds the description of a newer release by moving each by-value argument into its field, so
 * strings handed over as temporaries are not copied; no value is checked here.
 */
#include <utility>

#include "updater/updater.hpp"

namespace talvik::updater {

Update::Update(UpdaterConfig config, std::string current_version, std::string version,
               std::optional<std::string> date, std::optional<std::string> notes,
               std::string download_url, std::string signature)
    : config_(std::move(config)),
      current_version_(std::move(current_version)),
      version_(std::move(version)),
      date_(std::move(date)),
      notes_(std::move(notes)),
      download_url_(std::move(download_url)),
      signature_(std::move(signature)) {}

}  // namespace talvik::updater

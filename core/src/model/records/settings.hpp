#pragma once

#include <cstdint>
#include <string>

namespace talvik::model {

// The application settings; the defaults are the values used when settings.json does not exist.
struct Settings {
    std::uint32_t schema_version = 1;
    std::string theme = "dark";
    std::uint64_t default_keepalive_secs = 30;
    friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace talvik::model

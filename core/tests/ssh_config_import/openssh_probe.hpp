#pragma once

// Asks the real OpenSSH client how it reads a configuration file of ours: `ssh -G` prints the
// options it would use for a destination, or refuses the file. It runs with an empty environment
// and HOME in a temporary folder, and only ever on the tests' own fixtures (which hold no
// `Match exec`, so nothing is run on our behalf).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/run_program.hpp"
#include "support/temp_folder.hpp"

namespace talvik::ssh_config_import::testing {

inline const char* openssh_client = "/usr/bin/ssh";

inline bool have_openssh_client() {
    return ::access(openssh_client, X_OK) == 0;
}

struct OpenSshReading {
    bool accepted = false;
    std::map<std::string, std::string> options;  // "hostname" -> "10.0.0.5", ...
    std::string error;
};

inline OpenSshReading openssh_reads(const std::filesystem::path& config, const std::string& alias) {
    const talvik::testing::TempFolder home("talvik-ssh-home-");
    const auto result = talvik::testing::run_program({"env", "-i", "HOME=" + home.path().string(),
                                                      "PATH=/usr/bin:/bin", openssh_client, "-G",
                                                      "-F", config.string(), alias});
    OpenSshReading reading;
    reading.accepted = result.exit_code == 0;
    reading.error = result.err;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos && !reading.options.contains(line.substr(0, space))) {
            reading.options.emplace(line.substr(0, space), line.substr(space + 1));
        }
    }
    return reading;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace talvik::ssh_config_import::testing

/*
 * Builds the import's I/O errors, words import errors for display and locates the user's
 * configuration file under the home folder.
 */
#include "model/stores/paths.hpp"
#include "ssh_config_import/ssh_config_import.hpp"

namespace talvik::ssh_config_import {

IoError IoError::system(std::error_code error) {
    return IoError{Kind::System, error, error.message()};
}

// The error code stays default-constructed, so the message is the sole description.
IoError IoError::invalid_data(std::string message) {
    return IoError{Kind::InvalidData, {}, std::move(message)};
}

// Everything that is not Io gets the size message, so a new kind of error needs its own branch
// here.
std::string fmt_ssh_config_import_error(const SshConfigImportError& error) {
    if (const auto* io = std::get_if<SshConfigImportError::Io>(&error.kind)) {
        return "I/O error: " + io->error.text;
    }
    return "configuration is too large";
}

std::filesystem::path default_ssh_config_path(const std::filesystem::path& home) {
    return home / ".ssh" / "config";
}

std::filesystem::path default_ssh_config_path() {
    return default_ssh_config_path(model::home_dir());
}

}  // namespace talvik::ssh_config_import

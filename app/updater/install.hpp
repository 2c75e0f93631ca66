#pragma once

// Puts a verified executable in place of `target`: a new file beside it (so on the same file
// system), created exclusively, mode 0755 whatever the umask, flushed, renamed over the target,
// then the folder flushed so that the rename survives a crash. The old file is replaced whole or
// not at all, even while it is running.
//
// A folder that cannot be written (EACCES, EPERM, EROFS) is a permission error.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "updater/update_error.hpp"

namespace talvik::updater {

Result<void, UpdateError> install_executable(const std::filesystem::path& target,
                                             std::string_view bytes);

}  // namespace talvik::updater

#pragma once

// Runs an install attempt where it cannot write a folder. Permission bits stop an ordinary user
// but not root, who is who CI runs as; there the attempt runs in a child process that first
// becomes the unprivileged user 65534 ("nobody") and reports back through a pipe.

#include <filesystem>
#include <functional>
#include <optional>

#include "common/result.hpp"
#include "updater/update_error.hpp"

namespace talvik::updater::testing {

// `folder` is the one that must not be writable; everything under `readable_tree` (which holds
// it, and any file the attempt reads) is made readable to the unprivileged user. Returns the
// attempt's error, or no value when it succeeded.
std::optional<UpdateError> run_in_unwritable_folder(
    const std::filesystem::path& folder, const std::function<Result<void, UpdateError>()>& attempt,
    const std::filesystem::path& readable_tree = {});

}  // namespace talvik::updater::testing

#include <string_view>
#include <system_error>

#include "updater/updater.hpp"

namespace talvik::updater {

Result<std::filesystem::path, UpdateError> running_executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(install_error("the running executable cannot be found"));
    // Once the file that runs has been replaced (by an earlier install in this process), the
    // kernel names it "<path> (deleted)"; writing there would create a stray file beside the
    // real one.
    constexpr std::string_view deleted = " (deleted)";
    if (path.native().ends_with(deleted) && !std::filesystem::exists(path, error)) {
        return fail(install_error("the running executable was replaced; restart first"));
    }
    return path;
}

}  // namespace talvik::updater

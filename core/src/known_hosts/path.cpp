/*
 * Names the user's known_hosts file, kept in .ssh under the home directory.
 */
#include "known_hosts/known_hosts.hpp"
#include "model/stores/paths.hpp"

namespace talvik::known_hosts {

std::filesystem::path known_hosts_path() {
    return std::filesystem::path(model::home_dir()) / ".ssh" / "known_hosts";
}

}  // namespace talvik::known_hosts

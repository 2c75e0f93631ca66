#pragma once

// hosts.json, the list of saved hosts, and HostStore, the application state's in-memory copy of
// it. Store operations are blocking calls on the calling thread (waiting for the lock file
// included); the command handlers run them from their tasks.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "model/records/host_profile.hpp"
#include "model/records/validation_error.hpp"
#include "model/stores/store_error.hpp"

namespace talvik::model {

// The largest hosts.json read: far above any real list (a host takes some 400 bytes), yet small
// enough that the parsed file, which takes up to about a hundred times its size in memory, never
// threatens the process. A larger file is an I/O error and stays untouched.
inline constexpr std::size_t max_hosts_file_bytes = std::size_t{4} << 20;

// The hosts in file order; an empty list when hosts.json does not exist. A file that does not
// parse is moved to hosts.corrupt.<millis> and reported as StoreError::Corrupt; a stored profile
// that breaks a validation rule gives StoreError::InvalidProfile and leaves the file alone.
Result<std::vector<HostProfile>, StoreError> load_hosts(const std::filesystem::path& config_folder);

// As load_hosts, but a file that does not parse stays where it is (StoreError::CorruptInPlace).
// For the start-up load, whose errors nobody sees: the first host command then backs the file up
// and reports it.
Result<std::vector<HostProfile>, StoreError> load_hosts_leaving_corrupt(
    const std::filesystem::path& config_folder);

// Validates every profile (nothing is touched on the first failure), creates the folder, and
// replaces hosts.json whole under hosts.lock.
Result<void, StoreError> save_hosts(const std::filesystem::path& config_folder,
                                    const std::vector<HostProfile>& hosts);

// The failure of update_hosts: the store's, or the change's own refusal of a profile.
struct HostUpdateError {
    std::variant<StoreError, ValidationError> error;
    std::string message() const;
};

using HostListChange = std::function<Result<void, ValidationError>(std::vector<HostProfile>&)>;

// Load, change and save as one step under hosts.lock, so that two host commands at once (in
// this or another process) never undo each other's change. A failing change writes nothing.
// Returns the list as saved.
Result<std::vector<HostProfile>, HostUpdateError> update_hosts(
    const std::filesystem::path& config_folder, const HostListChange& change);

// The in-memory copy of the host list. Filled once at start-up and replaced whole after every
// host command; the core itself never reads it.
class HostStore {
  public:
    explicit HostStore(std::vector<HostProfile> hosts) : hosts_(std::move(hosts)) {}

    // Puts `hosts` in place of the current list; the old list is released after the lock is
    // given back. Cannot fail.
    void replace_hosts(std::vector<HostProfile> hosts);
    std::vector<HostProfile> snapshot() const;

  private:
    mutable std::shared_mutex lock_;
    std::vector<HostProfile> hosts_;
};

}  // namespace talvik::model

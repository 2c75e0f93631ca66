/*
 * Loads, saves and updates the host list on disk, and guards the copy held in memory. The disk
 * operations share one load and one save helper, both of which validate every profile, so a list
 * that breaks a rule is neither returned from disk nor written to it. An update holds the lock
 * file from before its read until after its write. The in-memory copy is separate: nothing here
 * passes a saved list on to it, so the caller has to do that through replace_hosts.
 */
#include "model/stores/host_store.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "model/records/json_forms.hpp"
#include "model/stores/paths.hpp"
#include "model/stores/store_file.hpp"

namespace talvik::model {
namespace {

using store_file::LockHeld;
using store_file::OnCorrupt;

Result<void, StoreError> validate_all(const std::vector<HostProfile>& hosts) {
    for (const HostProfile& profile : hosts) {
        if (auto valid = profile.validate(); !valid) {
            return fail(
                StoreError{StoreError::InvalidProfile{std::string(valid.error().message())}});
        }
    }
    return {};
}

Result<std::vector<HostProfile>, StoreError> load(const std::filesystem::path& file,
                                                  OnCorrupt on_corrupt, LockHeld held) {
    auto loaded =
        store_file::load(file, max_hosts_file_bytes, on_corrupt, held,
                         [](std::string_view bytes) { return parse_host_list_json(bytes); });
    if (!loaded) return fail(std::move(loaded).error());
    std::vector<HostProfile> hosts = std::move(*loaded).value_or(std::vector<HostProfile>{});
    // Runs after store_file::load has returned, so a file that parses but breaks a rule is not
    // moved to a backup name, even with OnCorrupt::back_up.
    if (auto valid = validate_all(hosts); !valid) return fail(std::move(valid).error());
    return hosts;
}

Result<void, StoreError> save(const std::filesystem::path& file,
                              const std::vector<HostProfile>& hosts, LockHeld held) {
    if (auto valid = validate_all(hosts); !valid) return valid;
    auto bytes =
        store_file::serialise([&](std::string& out) { write_host_list_pretty_json(hosts, out); });
    if (!bytes) return fail(std::move(bytes).error());
    return store_file::write(file, *bytes, held);
}

HostUpdateError store_failure(StoreError error) {
    return HostUpdateError{std::move(error)};
}

Result<std::vector<HostProfile>, HostUpdateError> update(const std::filesystem::path& config_folder,
                                                         const HostListChange& change) {
    // The lock file lives in the folder, which must exist before the lock can be taken.
    if (auto created = files::create_folders(config_folder); !created) {
        return fail(store_failure(StoreError{StoreError::Io{created.error()}}));
    }
    // Resolved once: the lock, the read and the write all name the same file.
    auto file = store_file::resolve(hosts_path(config_folder));
    if (!file) return fail(store_failure(std::move(file).error()));
    // The lock object lives until the function returns, so load and save below are told
    // LockHeld::yes; taking the lock a second time from this process would wait for itself.
    auto lock = store_file::lock(*file);
    if (!lock) return fail(store_failure(std::move(lock).error()));

    auto hosts = load(*file, OnCorrupt::back_up, LockHeld::yes);
    if (!hosts) return fail(store_failure(std::move(hosts).error()));
    // The change edits only this local list, so returning here leaves the file as it was, even if
    // the list was already partly edited.
    if (auto changed = change(*hosts); !changed) return fail(HostUpdateError{changed.error()});
    if (auto saved = save(*file, *hosts, LockHeld::yes); !saved) {
        return fail(store_failure(std::move(saved).error()));
    }
    // `*hosts` is not a plain local name, so without the move the whole list would be copied into
    // the result.
    return std::move(*hosts);
}

}  // namespace

Result<std::vector<HostProfile>, StoreError> load_hosts(
    const std::filesystem::path& config_folder) {
    return store_file::guard_memory(
        [&] { return load(hosts_path(config_folder), OnCorrupt::back_up, LockHeld::no); });
}

Result<std::vector<HostProfile>, StoreError> load_hosts_leaving_corrupt(
    const std::filesystem::path& config_folder) {
    return store_file::guard_memory(
        [&] { return load(hosts_path(config_folder), OnCorrupt::leave_in_place, LockHeld::no); });
}

Result<void, StoreError> save_hosts(const std::filesystem::path& config_folder,
                                    const std::vector<HostProfile>& hosts) {
    return store_file::guard_memory(
        [&] { return save(hosts_path(config_folder), hosts, LockHeld::no); });
}

std::string HostUpdateError::message() const {
    // The variant has just two alternatives, so when get_if finds no store error the validation
    // error is the one left.
    if (const auto* store = std::get_if<StoreError>(&error)) return store->message();
    return std::string(std::get<ValidationError>(error).message());
}

Result<std::vector<HostProfile>, HostUpdateError> update_hosts(
    const std::filesystem::path& config_folder, const HostListChange& change) {
    return store_file::guard_memory([&] { return update(config_folder, change); });
}

void HostStore::replace_hosts(std::vector<HostProfile> hosts) {
    {
        std::unique_lock writer(lock_);
        // Swapping exchanges the vectors' buffers without copying a host, so the time under the
        // lock does not grow with the list.
        hosts_.swap(hosts);
    }
    // `hosts` now holds the old list and is released here, outside the lock.
}

std::vector<HostProfile> HostStore::snapshot() const {
    std::shared_lock reader(lock_);
    // The copy is made before `reader` gives the lock back, so the caller gets a whole list that
    // later replacements cannot alter.
    return hosts_;
}

}  // namespace talvik::model

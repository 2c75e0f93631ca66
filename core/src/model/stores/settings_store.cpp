/*
 * Binds the settings record to the shared store file code: loading hands the JSON reader in as a
 * callback, saving turns the record into bytes and then writes them. Both public calls run their
 * inner counterpart inside guard_memory, so that a bad_alloc comes back as a StoreError.
 */
#include "model/stores/settings_store.hpp"

#include <string>
#include <utility>

#include "model/records/json_forms.hpp"
#include "model/stores/paths.hpp"
#include "model/stores/store_file.hpp"

namespace talvik::model {

namespace {

Result<Settings, StoreError> load(const std::filesystem::path& config_folder) {
    // Starts without the lock; the shared loader takes it only when it is about to move a corrupt
    // file aside.
    auto loaded =
        store_file::load(settings_path(config_folder), max_settings_file_bytes,
                         store_file::OnCorrupt::back_up, store_file::LockHeld::no,
                         [](std::string_view bytes) { return parse_settings_json(bytes); });
    if (!loaded) return fail(std::move(loaded).error());
    return std::move(*loaded).value_or(Settings{});
}

Result<void, StoreError> save(const std::filesystem::path& config_folder,
                              const Settings& settings) {
    auto bytes =
        store_file::serialise([&](std::string& out) { write_settings_pretty_json(settings, out); });
    // Serialising comes before any file work, so a failure here leaves the folder and the old file
    // as they were.
    if (!bytes) return fail(std::move(bytes).error());
    return store_file::write(settings_path(config_folder), *bytes, store_file::LockHeld::no);
}

}  // namespace

Result<Settings, StoreError> load_settings(const std::filesystem::path& config_folder) {
    return store_file::guard_memory([&] { return load(config_folder); });
}

Result<void, StoreError> save_settings(const std::filesystem::path& config_folder,
                                       const Settings& settings) {
    return store_file::guard_memory([&] { return save(config_folder, settings); });
}

}  // namespace talvik::model

/*
 * Wraps the file primitives so that their error codes become StoreError, and combines them into
 * one locked write. Links are resolved before locking, because the lock name and the replaced file
 * both derive from the real path. The load template builds on the same resolve, lock, read and
 * back_up.
 */
#include "model/stores/store_file.hpp"

namespace talvik::model::store_file {
namespace {

StoreError io_error(std::error_code error) {
    return StoreError{StoreError::Io{error}};
}

}  // namespace

Result<std::filesystem::path, StoreError> resolve(const std::filesystem::path& file) {
    auto resolved = files::resolve_links(file);
    if (!resolved) return fail(io_error(resolved.error()));
    return std::move(*resolved);
}

std::filesystem::path lock_path(const std::filesystem::path& resolved) {
    // A link to /data/settings.json therefore locks /data/settings.lock, whatever the link itself
    // is called.
    return files::with_extension(resolved, "lock");
}

Result<files::FileLock, StoreError> lock(const std::filesystem::path& resolved) {
    auto held = files::FileLock::acquire(lock_path(resolved));
    if (!held) return fail(io_error(held.error()));
    return std::move(*held);
}

Result<std::optional<std::string>, StoreError> read(const std::filesystem::path& file,
                                                    std::size_t max_bytes) {
    auto bytes = files::read_file_if_exists(file, max_bytes);
    if (!bytes) return fail(io_error(bytes.error()));
    return std::move(*bytes);
}

StoreError back_up(const std::filesystem::path& file, std::string reason) {
    auto moved =
        files::move_aside(file, files::corrupt_backup_path(file, files::unix_time_millis()));
    // Without a backup there is no path to name, so a failed move is reported as the I/O error and
    // the parse reason is dropped.
    if (!moved) return io_error(moved.error());
    return StoreError{StoreError::Corrupt{std::move(*moved), std::move(reason)}};
}

StoreError out_of_memory() {
    return io_error(std::make_error_code(std::errc::not_enough_memory));
}

Result<void, StoreError> write(const std::filesystem::path& file, std::string_view bytes,
                               LockHeld held) {
    const std::filesystem::path folder = file.parent_path();
    // A bare file name has no parent part, so there is no folder to create.
    if (!folder.empty()) {
        if (auto created = files::create_folders(folder); !created) {
            return fail(io_error(created.error()));
        }
    }
    auto resolved = resolve(file);
    if (!resolved) return fail(std::move(resolved).error());
    // Declared outside the block below so that the lock lives until the function returns; inside
    // it, the lock would end before the file is replaced.
    std::optional<files::FileLock> own_lock;
    if (held == LockHeld::no) {
        auto taken = lock(*resolved);
        if (!taken) return fail(std::move(taken).error());
        own_lock.emplace(std::move(*taken));
    }
    if (auto written = files::write_file_atomically(*resolved, bytes); !written) {
        return fail(io_error(written.error()));
    }
    return {};
}

}  // namespace talvik::model::store_file

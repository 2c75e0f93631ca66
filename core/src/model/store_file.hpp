#pragma once

// The file handling shared by hosts.json and settings.json: read (absent only when the file does
// not exist), back up a file that does not parse, and write whole under the lock file. Used by
// the two stores only.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/atomic_file.hpp"
#include "common/result.hpp"
#include "model/json_forms.hpp"
#include "model/store_error.hpp"

namespace talvik::model::store_file {

enum class OnCorrupt { back_up, leave_in_place };
// Whether the caller already holds the store's lock file (a second flock from the same process
// on a fresh descriptor would wait for itself).
enum class LockHeld { no, yes };

std::filesystem::path lock_path(const std::filesystem::path& file);

Result<files::FileLock, StoreError> lock(const std::filesystem::path& file);

// The bytes of the file, or nullopt when it does not exist.
Result<std::optional<std::string>, StoreError> read(const std::filesystem::path& file);

// Moves the file to its backup name and gives the Corrupt error naming it.
StoreError back_up(const std::filesystem::path& file, std::string reason);

// Creates the folder, takes the lock (unless held) and replaces the file with `bytes`.
Result<void, StoreError> write(const std::filesystem::path& file, std::string_view bytes,
                               LockHeld held);

// Reads and parses the file: nullopt when absent. A file that does not parse is backed up (after
// re-reading it under the lock, so that a file a writer has just put in place is never taken
// for the corrupt one) or left in place, as asked.
template <class Parse>
auto load(const std::filesystem::path& file, OnCorrupt on_corrupt, LockHeld held, Parse parse)
    -> Result<std::optional<typename decltype(parse(std::string_view{}))::value_type>, StoreError> {
    using Value = typename decltype(parse(std::string_view{}))::value_type;
    auto bytes = read(file);
    if (!bytes) return fail(std::move(bytes).error());
    if (!*bytes) return std::optional<Value>();
    auto parsed = parse(**bytes);
    if (parsed) return std::optional<Value>(std::move(*parsed));
    if (on_corrupt == OnCorrupt::leave_in_place) {
        return fail(
            StoreError{StoreError::CorruptInPlace{file, std::move(parsed.error().message)}});
    }
    if (held == LockHeld::no) {
        auto held_lock = lock(file);
        if (!held_lock) return fail(std::move(held_lock).error());
        return load(file, on_corrupt, LockHeld::yes, parse);
    }
    return fail(back_up(file, std::move(parsed.error().message)));
}

// Runs one of the JSON writers into a fresh buffer. The writers do not fail on their own; a
// failure to allocate the buffer is the only thing that can go wrong here.
template <class Write>
Result<std::string, StoreError> serialise(Write write_json) {
    try {
        std::string buffer;
        buffer.reserve(128);
        write_json(buffer);
        return buffer;
    } catch (const std::exception& error) {
        return fail(StoreError{StoreError::Json{error.what()}});
    }
}

}  // namespace talvik::model::store_file

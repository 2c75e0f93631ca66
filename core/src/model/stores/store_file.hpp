#pragma once

// The file handling shared by hosts.json and settings.json: read (absent only when the file does
// not exist), back up a file that does not parse, and write whole under the lock file. Used by
// the two stores only.
//
// A store reached through a symbolic link is read, locked, backed up and replaced where the link
// finally points: the link stays, and the lock file sits beside the real file, so that two links
// to one file share one lock.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/atomic_file.hpp"
#include "common/result.hpp"
#include "model/records/json_forms.hpp"
#include "model/stores/store_error.hpp"

namespace talvik::model::store_file {

enum class OnCorrupt { back_up, leave_in_place };
// Whether the caller already holds the store's lock file (a second flock from the same process
// on a fresh descriptor would wait for itself).
enum class LockHeld { no, yes };

// The file behind any symbolic links.
Result<std::filesystem::path, StoreError> resolve(const std::filesystem::path& file);

// The lock file beside an already resolved store file.
std::filesystem::path lock_path(const std::filesystem::path& resolved);

// Takes the lock beside an already resolved store file, waiting a bounded time.
Result<files::FileLock, StoreError> lock(const std::filesystem::path& resolved);

// The bytes of the file, or nullopt when it does not exist; more than `max_bytes` is an error.
Result<std::optional<std::string>, StoreError> read(const std::filesystem::path& file,
                                                    std::size_t max_bytes);

// Moves the file to its backup name and gives the Corrupt error naming it.
StoreError back_up(const std::filesystem::path& file, std::string reason);

// Memory ran out while a file was read or parsed: reported as an I/O error, the file untouched.
StoreError out_of_memory();

// Creates the folder, takes the lock (unless held) and replaces the file behind any links with
// `bytes`.
Result<void, StoreError> write(const std::filesystem::path& file, std::string_view bytes,
                               LockHeld held);

// Reads and parses the file behind any links: nullopt when absent. A file that does not parse is
// backed up (after re-reading it under the lock, so that a file a writer has just put in place
// is never taken for the corrupt one) or left in place, as asked. Running out of memory is never
// taken for a file that does not parse.
template <class Parse>
auto load(const std::filesystem::path& file, std::size_t max_bytes, OnCorrupt on_corrupt,
          LockHeld held, Parse parse)
    -> Result<std::optional<typename decltype(parse(std::string_view{}))::value_type>, StoreError> {
    using Value = typename decltype(parse(std::string_view{}))::value_type;
    auto resolved = resolve(file);
    if (!resolved) return fail(std::move(resolved).error());
    auto bytes = read(*resolved, max_bytes);
    if (!bytes) return fail(std::move(bytes).error());
    if (!*bytes) return std::optional<Value>();
    std::optional<decltype(parse(std::string_view{}))> parsed;
    try {
        parsed.emplace(parse(**bytes));
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory());
    }
    if (*parsed) return std::optional<Value>(std::move(**parsed));
    if (parsed->error().out_of_memory) return fail(out_of_memory());
    if (on_corrupt == OnCorrupt::leave_in_place) {
        return fail(
            StoreError{StoreError::CorruptInPlace{*resolved, std::move(parsed->error().message)}});
    }
    if (held == LockHeld::no) {
        auto held_lock = lock(*resolved);
        if (!held_lock) return fail(std::move(held_lock).error());
        return load(*resolved, max_bytes, on_corrupt, LockHeld::yes, parse);
    }
    return fail(back_up(*resolved, std::move(parsed->error().message)));
}

// Runs a whole store operation: memory running out anywhere in it (a path, a message, the parsed
// tree) is the store's I/O error, never an exception that ends the process.
template <class Operation>
auto guard_memory(Operation operation) -> decltype(operation()) {
    using Error = typename decltype(operation())::error_type;
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        return fail(Error{out_of_memory()});
    }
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

#include <algorithm>
#include <new>
#include <string>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/utf8.hpp"
#include "known_hosts/known_hosts.hpp"

namespace talvik::known_hosts {

namespace {

using Entries = Result<std::vector<KnownHostEntry>, KnownHostsError>;

struct Attempt {
    Entries entries;
    // The text ends inside a line, and that line is what failed: another program may still be
    // writing it.
    bool maybe_half_written = false;
};

Attempt read_once(const std::filesystem::path& path) {
    auto content = files::read_file_if_exists(path, max_known_hosts_bytes);
    if (!content) {
        return {fail(KnownHostsError::from_io(content.error())), false};
    }
    const std::string text = std::move(*content).value_or(std::string{});
    const bool unfinished = !text.empty() && !text.ends_with('\n');
    if (!utf8::is_valid(text)) {
        // A character cut in half by a write in progress looks the same as a broken file.
        return {
            fail(KnownHostsError::from_io(std::make_error_code(std::errc::illegal_byte_sequence),
                                          "known_hosts is not valid UTF-8")),
            unfinished};
    }
    auto entries = parse_known_hosts(text);
    if (entries || !unfinished) {
        return {std::move(entries), false};
    }
    const auto last_line = static_cast<std::uint64_t>(std::ranges::count(text, '\n')) + 1;
    return {std::move(entries), entries.error().line_number == last_line};
}

}  // namespace

Result<std::vector<KnownHostEntry>, KnownHostsError> read_known_hosts(
    const std::filesystem::path& path) {
    // Memory running out while the entries are built is a failure to read the file, not an
    // exception that ends the session's thread.
    try {
        Attempt first = read_once(path);
        if (!first.maybe_half_written) {
            return std::move(first.entries);
        }
        std::this_thread::sleep_for(half_written_line_pause);
        return std::move(read_once(path).entries);
    } catch (const std::bad_alloc&) {
        return fail(KnownHostsError::from_io(std::make_error_code(std::errc::not_enough_memory)));
    }
}

}  // namespace talvik::known_hosts

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "common/atomic_file.hpp"
#include "common/utf8.hpp"
#include "known_hosts/known_hosts.hpp"

namespace talvik::known_hosts {

namespace {

namespace fs = std::filesystem;

// Symbolic links followed before giving up, as the kernel does.
constexpr int max_link_depth = 40;

// A new known_hosts is readable by others, as OpenSSH's own tools leave it (the umask applies).
constexpr mode_t new_file_mode = 0644;

KnownHostsError io_error(std::error_code code) {
    return KnownHostsError::from_io(code);
}

// The file that the path finally names. A link is written through, not replaced, so that a
// known_hosts kept elsewhere (a dotfiles folder, say) gets the new line.
Result<fs::path, KnownHostsError> resolve_links(const fs::path& path) {
    fs::path current = path;
    for (int depth = 0; depth < max_link_depth; ++depth) {
        std::error_code error;
        const auto status = fs::symlink_status(current, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            return fail(io_error(error));
        }
        if (!fs::is_symlink(status)) {
            return current;
        }
        fs::path target = fs::read_symlink(current, error);
        if (error) {
            return fail(io_error(error));
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return fail(io_error(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
}

// The permission bits of the file being replaced, or nothing when there is none yet.
Result<std::optional<mode_t>, KnownHostsError> existing_mode(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return std::optional<mode_t>{};
        }
        return fail(io_error({errno, std::system_category()}));
    }
    return std::optional<mode_t>{status.st_mode & 07777};
}

Result<std::string, KnownHostsError> read_text(const fs::path& file) {
    auto content = files::read_file_if_exists(file);
    if (!content) {
        return fail(io_error(content.error()));
    }
    std::string text = content->value_or(std::string{});
    if (!utf8::is_valid(text)) {
        return fail(KnownHostsError::from_io(std::make_error_code(std::errc::illegal_byte_sequence),
                                             "known_hosts is not valid UTF-8"));
    }
    return text;
}

std::string entry_line(std::string_view host, std::uint16_t port, const ServerKey& server_key) {
    return host_field(host, port) + " " + server_key.algorithm + " " + server_key.key + "\n";
}

// The new line must read back as exactly the entry meant. A host name with white space or a
// comma in it would otherwise make the line trust the key for other names, or turn the shared
// file into one that no session (and no OpenSSH tool) can read any more.
bool reads_back(std::string_view line, std::string_view host, std::uint16_t port,
                const ServerKey& server_key) {
    const auto entries = parse_known_hosts(line);
    if (!entries || entries->size() != 1) {
        return false;
    }
    const KnownHostEntry& entry = entries->front();
    return !entry.marker && entry.host_names == std::vector<std::string>{host_field(host, port)} &&
           entry.algorithm == server_key.algorithm && entry.key == server_key.key;
}

std::string appended_content(std::string text, std::string_view line) {
    if (!text.empty() && !text.ends_with('\n')) {
        text += '\n';
    }
    text += line;
    return text;
}

// The replacement is created with the old file's bits, but the umask may have taken some away;
// put them back. Until then the file is only ever less accessible than before.
Result<void, KnownHostsError> restore_mode(const fs::path& file, mode_t mode) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return fail(io_error({errno, std::system_category()}));
    }
    if ((status.st_mode & 07777) != mode && ::chmod(file.c_str(), mode) != 0) {
        return fail(io_error({errno, std::system_category()}));
    }
    return {};
}

Result<void, KnownHostsError> replace_file(const fs::path& file, std::string_view content,
                                           std::optional<mode_t> old_mode) {
    files::AtomicWriteOptions options;
    options.mode = old_mode.value_or(new_file_mode);
    options.naming = files::TempNaming::pid_nanos_sequence;
    if (auto written = files::write_file_atomically(file, content, options); !written) {
        return fail(io_error(written.error()));
    }
    if (old_mode) {
        return restore_mode(file, *old_mode);
    }
    return {};
}

bool is_lock_failure(std::error_code error) {
    return error == std::errc::no_lock_available || error == std::errc::operation_would_block ||
           error == std::errc::invalid_argument;
}

// The look-up again, under the lock: only a host that still has no key of this algorithm gets
// one. Another writer may have recorded a different key or a revocation meanwhile, and appending
// then would trust a key the file now disputes.
Result<bool, KnownHostsError> needs_append(const std::vector<KnownHostEntry>& entries,
                                           std::string_view host, std::uint16_t port,
                                           const ServerKey& server_key) {
    const KnownHostStatus status = lookup_known_host(entries, host, port, server_key);
    if (std::holds_alternative<Known>(status)) {
        return false;
    }
    if (const auto* changed = std::get_if<Changed>(&status)) {
        return fail(KnownHostsError::conflict(changed->line_number));
    }
    if (const auto* revoked = std::get_if<Revoked>(&status)) {
        return fail(KnownHostsError::conflict(revoked->line_number));
    }
    return true;
}

}  // namespace

Result<void, KnownHostsError> add_known_host(const fs::path& path, std::string_view host,
                                             std::uint16_t port, const ServerKey& server_key) {
    const std::string line = entry_line(host, port, server_key);
    if (!reads_back(line, host, port, server_key)) {
        return fail(KnownHostsError::from_io(std::make_error_code(std::errc::invalid_argument),
                                             "host key entry cannot be written to known_hosts"));
    }
    const fs::path folder = path.parent_path();
    if (folder.empty()) {
        return fail(KnownHostsError::from_io(std::make_error_code(std::errc::invalid_argument),
                                             "known_hosts has no parent"));
    }
    if (auto created = files::create_folders(folder); !created) {
        return fail(io_error(created.error()));
    }
    auto lock = files::FileLock::acquire(files::with_extension(path, "lock"));
    if (!lock) {
        if (is_lock_failure(lock.error())) {
            return fail(KnownHostsError::lock_unavailable());
        }
        return fail(io_error(lock.error()));
    }

    const auto file = resolve_links(path);
    if (!file) {
        return fail(file.error());
    }
    auto text = read_text(*file);
    if (!text) {
        return fail(std::move(text).error());
    }
    const auto entries = parse_known_hosts(*text);
    if (!entries) {
        return fail(entries.error());
    }
    const auto append = needs_append(*entries, host, port, server_key);
    if (!append) {
        return fail(append.error());
    }
    if (!*append) {
        return {};
    }
    const auto mode = existing_mode(*file);
    if (!mode) {
        return fail(mode.error());
    }
    return replace_file(*file, appended_content(std::move(*text), line), *mode);
}

}  // namespace talvik::known_hosts

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "common/atomic_file.hpp"
#include "known_hosts/known_hosts.hpp"

namespace talvik::known_hosts {

namespace {

namespace fs = std::filesystem;

// A new known_hosts is readable by others, as OpenSSH's own tools leave it (the umask applies).
constexpr mode_t new_file_mode = 0644;

KnownHostsError io_error(std::error_code code) {
    return KnownHostsError::from_io(code);
}

std::error_code last_error() {
    return {errno, std::system_category()};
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

bool is_lock_failure(std::error_code error) {
    return error == std::errc::no_lock_available || error == std::errc::operation_would_block ||
           error == std::errc::invalid_argument || error == files::FileError::lock_timeout;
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

class AppendFile {
  public:
    explicit AppendFile(int fd) : fd_(fd) {}
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Whether the file's last byte ends a line; an empty file needs no line feed either.
Result<bool, KnownHostsError> ends_with_line_feed(int fd, off_t size) {
    if (size == 0) {
        return true;
    }
    char last = 0;
    ssize_t got;
    do {
        got = ::pread(fd, &last, 1, size - 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return fail(io_error(last_error()));
    }
    return got == 1 && last == '\n';
}

// One write() of the whole line (with a line feed first when the file lacks its last one), on
// a descriptor opened with O_APPEND: the kernel puts it at the end as it stands at that moment,
// after whatever another program appended meanwhile, which never happens to a file rewritten
// through a rename. A write cut short by a signal goes on with the rest, still at the end.
Result<void, KnownHostsError> append_line(const fs::path& file, std::string_view line) {
    int raw;
    do {
        raw = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                     new_file_mode);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        return fail(io_error(last_error()));
    }
    AppendFile out(raw);
    struct stat status {};
    if (::fstat(out.get(), &status) != 0) {
        return fail(io_error(last_error()));
    }
    if (!S_ISREG(status.st_mode)) {
        return fail(io_error(files::FileError::not_regular_file));
    }
    const auto terminated = ends_with_line_feed(out.get(), status.st_size);
    if (!terminated) {
        return fail(terminated.error());
    }
    std::string bytes = *terminated ? std::string() : std::string("\n");
    bytes += line;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t written = ::write(out.get(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(io_error(last_error()));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(out.get()) != 0) {
        return fail(io_error(last_error()));
    }
    return {};
}

Result<void, KnownHostsError> add(const fs::path& path, std::string_view host, std::uint16_t port,
                                  const ServerKey& server_key) {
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
    // The lock sits beside the file the links finally name, so that two links to one file
    // share it.
    const auto file = files::resolve_links(path);
    if (!file) {
        return fail(io_error(file.error()));
    }
    auto lock = files::FileLock::acquire(files::with_extension(*file, "lock"));
    if (!lock) {
        if (is_lock_failure(lock.error())) {
            return fail(KnownHostsError::lock_unavailable());
        }
        return fail(io_error(lock.error()));
    }
    const auto entries = read_known_hosts(*file);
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
    return append_line(*file, line);
}

}  // namespace

Result<void, KnownHostsError> add_known_host(const fs::path& path, std::string_view host,
                                             std::uint16_t port, const ServerKey& server_key) {
    // Memory running out anywhere (a path, the file's entries) is a failure to add the key,
    // not an exception that ends the session's thread; the file is left as it was.
    try {
        return add(path, host, port, server_key);
    } catch (const std::bad_alloc&) {
        return fail(io_error(std::make_error_code(std::errc::not_enough_memory)));
    }
}

}  // namespace talvik::known_hosts

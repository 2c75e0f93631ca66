/*
 * Finds a system remote-desktop client, writes the connection file and runs the client on it as a
 * child process. launch_mstsc drives the steps: it builds the text, looks up the pinned
 * certificate, picks the client, writes the file, spawns, and watches for an early failure. The
 * text and the client search come before the file is created, so their failures leave nothing
 * behind. Once the client counts as started, the remaining wait, the file's removal and the
 * reaping pass to a cleanup job that holds its own copies of the path and process id.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "rdp/session/certificates/rdp_known_certs.hpp"
#include "rdp/session/config/rdp_config.hpp"
#include "rdp/session/handover/rdp_handover.hpp"

extern char** environ;

namespace talvik::rdp {
namespace {

// Has to be called right after the failing call, before another one overwrites errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

MstscError temp_file_error(std::error_code code) {
    return MstscError{MstscErrorKind::TempFile, code, {}};
}

// The regular-file test matters because a directory can also pass the X_OK check. stat follows
// symbolic links, so a link to a program is accepted.
bool is_executable_file(const std::filesystem::path& candidate) {
    struct stat status {};
    return ::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
}

// Takes one folder per round. "/usr/bin::/opt" tries the name in /usr/bin, then in the current
// folder for the empty entry, then in /opt. An empty search path counts as a single empty entry.
std::optional<std::filesystem::path> find_on_path(std::string_view search_path,
                                                  std::string_view name) {
    while (true) {
        const std::size_t colon = search_path.find(':');
        const std::string_view folder = search_path.substr(0, colon);
        const std::filesystem::path candidate =
            (folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder)) /
            std::string(name);
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

std::string default_search_path() {
    if (const char* path = std::getenv("PATH")) return path;
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return "/bin:/usr/bin";
    std::string path(size, '\0');
    ::confstr(_CS_PATH, path.data(), size);
    // confstr counts the terminating NUL: for "/bin:/usr/bin" it returns 14, and the string is cut
    // to 13 characters.
    path.resize(size - 1);
    return path;
}

std::filesystem::path default_temp_folder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : folder;
}

// Creates the file anew (never opening one that exists), private to the user, and puts the
// whole text on disk.
Result<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                             std::string_view text) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(last_error());
    std::error_code error;
    // write may take only part of the text, so the written prefix is dropped and the loop goes on
    // with the rest: 100 of 300 bytes written leaves 200. An interrupted write leaves `error`
    // unset and is tried again.
    while (!text.empty() && !error) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno != EINTR) error = last_error();
            continue;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!error && ::fsync(fd) != 0) error = last_error();
    // The first error is the one kept. EINTR from close is no failure here, since Linux has
    // released the descriptor by then and the data has already been through fsync.
    if (::close(fd) != 0 && !error && errno != EINTR) error = last_error();
    if (error) return fail(error);
    return {};
}

// The client starts with no signal blocked and SIGPIPE at its default, whatever this thread
// has set up for itself.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        ok_ = ::posix_spawnattr_init(&attributes_) == 0;
        if (!ok_) return;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // A blocked signal mask and an ignored SIGPIPE would both survive exec into the client.
        // The two flags are what make posix_spawn apply the mask and the default set; without them
        // the values are ignored.
        ok_ = ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
              ::posix_spawnattr_setflags(&attributes_,
                                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }

    // Null makes posix_spawn use its default attributes, so a failed setup does not keep the
    // client from starting.
    const posix_spawnattr_t* get() const { return ok_ ? &attributes_ : nullptr; }

  private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

Result<pid_t, std::error_code> spawn_client(const RdpClientCommand& command) {
    std::vector<std::string> strings;
    strings.reserve(command.arguments.size() + 1);
    strings.push_back(command.name);
    strings.insert(strings.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    // The pointers are taken only after `strings` is complete, because a reallocation while it
    // grows would invalidate them. It must also outlive the spawn call.
    for (std::string& text : strings) argv.push_back(text.data());
    argv.push_back(nullptr);

    const SpawnAttributes attributes;
    // Nothing of ours for the client to read: a question it asks finds the end of its input.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        return fail(std::make_error_code(std::errc::not_enough_memory));
    }
    // Only the standard streams go to the client: libraries of this process (FreeRDP's event
    // descriptors among them) leave some of theirs inheritable.
    int redirected =
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (redirected == 0) redirected = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The program path from find_on_path contains a slash, even for the current folder ("./name"),
    // so posix_spawnp does no PATH search of its own.
    pid_t pid = -1;
    // glibc reports a failed exec of the child here, so a client that cannot run is seen now.
    const int result = redirected != 0 ? redirected
                                       : ::posix_spawnp(&pid, command.program.c_str(), &actions,
                                                        attributes.get(), argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // The posix_spawn functions return the error number instead of setting errno, so last_error()
    // would not fit here.
    if (result != 0) return fail(std::error_code(result, std::system_category()));
    return pid;
}

// With options 0 this blocks until the client exits; with WNOHANG it returns at once when the
// client still runs. Only an interrupted wait is repeated.
void reap(pid_t pid, int options) {
    while (::waitpid(pid, nullptr, options) < 0 && errno == EINTR) {
    }
}

// Watches the client for up to `limit`: its wait status when it ended in that time (it is then
// reaped), none while it still runs.
std::optional<int> early_exit(pid_t pid, std::chrono::milliseconds limit) {
    // Polls every 10 ms, since waitpid has no timeout. The status is asked for before the deadline
    // is tested, so even a zero limit checks once. A waitpid error other than EINTR also gives
    // none, which the caller treats as a client still running.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A client killed by a signal has no exit code and counts as failed.
bool is_failure(int status) {
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

// "SHA256:" and unpadded base64 of the digest, as pinned, to the colon-separated hexadecimal
// form xfreerdp compares; none for anything else.
std::optional<std::string> hex_fingerprint(std::string_view pinned) {
    constexpr std::string_view prefix = "SHA256:";
    // A SHA-256 digest has 32 bytes, which is 43 base64 characters without padding. One "=" makes
    // it 44, a multiple of four as EVP_DecodeBlock requires.
    if (!pinned.starts_with(prefix) || pinned.size() != prefix.size() + 43) return std::nullopt;
    const std::string padded = std::string(pinned.substr(prefix.size())) + "=";
    std::array<unsigned char, 33> digest{};
    // EVP_DecodeBlock counts the padding as a decoded zero byte: 44 characters give 33 bytes, of
    // which only the first 32 are the digest.
    if (EVP_DecodeBlock(digest.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                        static_cast<int>(padded.size())) != 33) {
        return std::nullopt;
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Each byte becomes two digits, high half first, with a colon between bytes: 0xAB, 0x0C
    // becomes "ab:0c".
    for (std::size_t i = 0; i < 32; ++i) {
        if (i != 0) hex += ':';
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0f];
    }
    return hex;
}

void start_detached(std::function<void()> job) {
    std::thread(std::move(job)).detach();
}

}  // namespace

std::string xfreerdp_certificate_option(const std::optional<std::string>& pinned,
                                        bool pins_readable) {
    // An unreadable pin file must not look like a host without a pin, or the client would fall
    // back to first-use trust. A pin that cannot be converted is denied below for the same reason.
    if (!pins_readable) return "/cert:deny";
    if (!pinned) return "/cert:tofu,deny";
    const std::optional<std::string> hex = hex_fingerprint(*pinned);
    if (!hex) return "/cert:deny";
    return "/cert:deny,fingerprint:sha256:" + *hex;
}

std::optional<RdpClientCommand> find_rdp_client(std::string_view search_path,
                                                const std::filesystem::path& file,
                                                std::string_view certificate_option) {
    // The whole path is searched for remmina first, so it wins even when xfreerdp sits in an
    // earlier folder.
    if (auto remmina = find_on_path(search_path, "remmina")) {
        return RdpClientCommand{std::move(*remmina), "remmina", {"-c", file.string()}};
    }
    if (auto xfreerdp = find_on_path(search_path, "xfreerdp")) {
        std::vector<std::string> arguments{file.string()};
        if (!certificate_option.empty()) arguments.emplace_back(certificate_option);
        return RdpClientCommand{std::move(*xfreerdp), "xfreerdp", std::move(arguments)};
    }
    return std::nullopt;
}

HandOverOptions default_hand_over_options() {
    return HandOverOptions{default_search_path(), default_temp_folder(), known_certs_path(),
                           std::chrono::milliseconds(2000), start_detached};
}

Result<std::filesystem::path, MstscError> launch_mstsc(const model::HostProfile& profile,
                                                       const model::RdpConfig& rdp) {
    return launch_mstsc(profile, rdp, default_hand_over_options());
}

Result<std::filesystem::path, MstscError> launch_mstsc(const model::HostProfile& profile,
                                                       const model::RdpConfig& rdp,
                                                       const HandOverOptions& options) {
    auto text = rdp_file_text(profile, rdp);
    if (!text) return fail(std::move(text).error());

    std::optional<std::string> pinned;
    bool pins_readable = true;
    if (!options.known_certs_path.empty()) {
        // The lookup uses the host without brackets. A failed lookup is remembered in
        // `pins_readable`, apart from the case of no pin; with no pin file configured the flag
        // stays true and first-use trust applies.
        auto found = pinned_fingerprint(options.known_certs_path, strip_host_brackets(profile.host),
                                        profile.port);
        pins_readable = found.has_value();
        if (found) pinned = std::move(*found);
    }

    // The name comes from a nanosecond clock value. Should it exist already, write_new_file fails
    // instead of overwriting that file.
    const std::filesystem::path path =
        options.temp_folder / ("talvik-rdp-" + std::to_string(unix_time_nanos()) + ".rdp");
    const std::optional<RdpClientCommand> client = find_rdp_client(
        options.search_path, path, xfreerdp_certificate_option(pinned, pins_readable));
    if (!client) {
        return fail(MstscError{MstscErrorKind::Unavailable,
                               std::make_error_code(std::errc::no_such_file_or_directory),
                               "no system RDP client"});
    }
    if (auto written = write_new_file(path, *text); !written) {
        return fail(temp_file_error(written.error()));
    }
    auto pid = spawn_client(*client);
    if (!pid) {
        ::unlink(path.c_str());
        return fail(MstscError{MstscErrorKind::Unavailable, pid.error(), "mstsc spawn failed"});
    }

    const pid_t child = *pid;
    const auto started = std::chrono::steady_clock::now();
    // The caller is blocked here for up to `cleanup_delay`. An exit with code 0 in that time is a
    // success, and the file still stays for the rest of the delay.
    const std::optional<int> ended = early_exit(child, options.cleanup_delay);
    if (ended && is_failure(*ended)) {
        ::unlink(path.c_str());
        return fail(MstscError{MstscErrorKind::Unavailable,
                               std::make_error_code(std::errc::connection_aborted),
                               "client exited with status " + std::to_string(*ended)});
    }
    // Once early_exit has collected the status, the system may give the process id to another
    // process, so it must not be waited for again.
    const bool reaped = ended.has_value();
    const auto watched = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // With a delay of 2000 ms, a client that ends cleanly after 500 ms leaves 1500 ms; one that
    // ran through the whole watch leaves 0.
    const std::chrono::milliseconds delay = watched < options.cleanup_delay
                                                ? options.cleanup_delay - watched
                                                : std::chrono::milliseconds(0);
    // The job can outlive this call, so it captures by value. The file is removed before the
    // reaping, which may block for as long as the client runs.
    std::function<void()> cleanup = [path, child, delay, reaped] {
        std::this_thread::sleep_for(delay);
        ::unlink(path.c_str());
        if (!reaped) reap(child, 0);
    };
    // Starting a std::thread throws when the system cannot provide one. By then the client has
    // been started, so the failure is handled here and the launch still returns the path.
    try {
        if (options.start_cleanup) {
            options.start_cleanup(cleanup);
        } else {
            start_detached(cleanup);
        }
    } catch (const std::exception&) {
        // Without a thread the file still goes after the delay, on this thread; a client that
        // is still running then cannot be reaped, but one that has ended is.
        std::this_thread::sleep_for(delay);
        ::unlink(path.c_str());
        if (!reaped) reap(child, WNOHANG);
    }
    return path;
}

}  // namespace talvik::rdp

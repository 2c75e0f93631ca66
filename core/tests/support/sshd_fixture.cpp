/*
 * Runs a real sshd as a child process. start() settles the account, makes the host keys and
 * authorized_keys, then for each attempt picks a port, writes sshd_config, launches sshd and polls
 * its log for the listening line. The steps share the temporary folder and the members user_,
 * test_user_, port_ and pid_, which must be set before the step that reads them. pid_ is positive
 * only while there is a child still to be signalled and reaped.
 */
#include "support/sshd_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/run_program.hpp"

extern char** environ;

namespace talvik::testing {

namespace {

namespace fs = std::filesystem;

// sshd re-executes itself and insists on being started by an absolute path.
constexpr const char* sshd_program = "/usr/sbin/sshd";
// Bounds on how long a start may take; reaching them is a failure of the environment.
constexpr auto listen_wait_limit = std::chrono::seconds(30);
// Only a server that does not come to listen uses up an attempt; a failed port lookup or spawn
// ends start() at once.
constexpr int port_attempts = 5;

// A file that cannot be opened reads as an empty string, which connection_processes() relies on
// when a process vanishes.
std::string read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Truncating matters on a retry: a leftover Port line would make sshd listen on the earlier port
// as well.
void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) {
        out << line << '\n';
    }
}

std::string current_user() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : std::to_string(::geteuid());
}

// A port the kernel just handed out on loopback. Another process may take it before sshd binds
// it; start() then tries again with a new one.
Result<std::uint16_t, std::string> free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(std::string("socket: ") + std::strerror(errno));
    }
    // sin_port stays 0, which asks the kernel for a free port; getsockname then writes the chosen
    // one back into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // close() may overwrite errno, so the cause is kept first.
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        return fail(std::string("bind: ") + std::strerror(saved));
    }
    return ntohs(address.sin_port);
}

// As root, sshd insists on its privilege-separation folder, which only a started system
// service would otherwise create.
Result<void, std::string> ensure_privsep_folder() {
    if (::geteuid() != 0) {
        return {};
    }
    // EEXIST counts as success, since an earlier or concurrent server may have made the folder.
    if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
        return fail(std::string("cannot create /run/sshd: ") + std::strerror(errno));
    }
    return {};
}

std::string yes_no(bool value) {
    return value ? "yes" : "no";
}

std::vector<std::string> config_lines(const SshdServer& server, const SshdOptions& options) {
    const fs::path& folder = server.folder();
    // A test user turns PAM on and root logins off; without one it is the reverse, because the
    // current user may itself be root.
    const bool pam = server.test_user() != nullptr;
    std::vector<std::string> lines = {
        "Port " + std::to_string(server.port()),
        "ListenAddress 127.0.0.1",
        "PidFile " + (folder / "sshd.pid").string(),
        "AuthorizedKeysFile " + (folder / "authorized_keys").string(),
        // The temporary folder lives under the world-writable /tmp.
        "StrictModes no",
        // Without PAM, sshd checks passwords only against a shadow entry it can read, and
        // keyboard-interactive has no questions to ask.
        "UsePAM " + yes_no(pam),
        "PermitRootLogin " + yes_no(!pam),
        "AllowUsers " + server.user(),
        "PubkeyAuthentication " + yes_no(options.pubkey_authentication),
        "PasswordAuthentication " + yes_no(options.password_authentication),
        "KbdInteractiveAuthentication " + yes_no(options.kbd_interactive_authentication),
        "PermitEmptyPasswords no",
        "PrintMotd no",
        "PrintLastLog no",
        "UseDNS no",
        "LogLevel VERBOSE",
        "Subsystem sftp internal-sftp",
    };
    for (const auto& type : options.host_key_types) {
        lines.push_back("HostKey " + server.host_key_path(type).string());
    }
    if (!options.authentication_methods.empty()) {
        lines.push_back("AuthenticationMethods " + options.authentication_methods);
    }
    if (!options.host_key_algorithms.empty()) {
        lines.push_back("HostKeyAlgorithms " + options.host_key_algorithms);
    }
    if (!options.pubkey_accepted_algorithms.empty()) {
        lines.push_back("PubkeyAcceptedAlgorithms " + options.pubkey_accepted_algorithms);
    }
    // sshd keeps the first value it meets for most keywords, so an extra line such as "UseDNS yes"
    // does not override the one above. Coming last also lets a Match block stand here without
    // swallowing the generated lines.
    lines.insert(lines.end(), options.extra_config.begin(), options.extra_config.end());
    return lines;
}

std::string without_line_end(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

}  // namespace

Result<std::string, std::string> generate_key(const fs::path& file, const std::string& type,
                                              const std::string& passphrase) {
    std::vector<std::string> argv = {"ssh-keygen",          "-q", "-N",          passphrase, "-C",
                                     "talvik-test-" + type, "-f", file.string(), "-t",       type};
    // ed25519 keys have one fixed size; the other sizes are given so that they do not depend on
    // ssh-keygen's defaults.
    if (type == "ecdsa") {
        argv.insert(argv.end(), {"-b", "256"});
    } else if (type == "rsa") {
        argv.insert(argv.end(), {"-b", "2048"});
    }
    const auto result = run_program(argv);
    if (result.exit_code != 0) {
        return fail("ssh-keygen -t " + type + " failed: " + result.err);
    }
    return without_line_end(read_whole(file.string() + ".pub"));
}

Result<std::unique_ptr<SshdServer>, std::string> SshdServer::start(const SshdOptions& options) {
    std::unique_ptr<SshdServer> server(new SshdServer());
    server->options_ = options;
    server->user_ = current_user();
    // Setting `test_user` alone is enough; the flag is needed only to have a new account made.
    if (options.test_user || options.use_test_user) {
        if (auto ready = server->use_test_user(); !ready) {
            return fail(ready.error());
        }
    }
    if (auto ready = ensure_privsep_folder(); !ready) {
        return fail(ready.error());
    }
    if (auto made = server->generate_host_keys(); !made) {
        return fail(made.error());
    }
    // Must follow use_test_user(), because the file's mode depends on whether test_user_ is set.
    server->set_authorized_keys(options.authorized_keys);

    std::string last_error;
    for (int attempt = 0; attempt < port_attempts; ++attempt) {
        auto port = free_loopback_port();
        if (!port) {
            return fail(port.error());
        }
        // Both config_lines() and wait_until_listening() read port_, so it is set before either
        // runs.
        server->port_ = *port;
        write_lines(server->folder() / "sshd_config", config_lines(*server, options));
        if (auto launched = server->launch(); !launched) {
            return fail(launched.error());
        }
        auto listening = server->wait_until_listening();
        if (listening) {
            return server;
        }
        // The error already holds a copy of the log, which the next launch truncates. After a
        // timeout sshd is still running and stop() ends it; after an early exit pid_ is -1 and
        // stop() does nothing.
        last_error = listening.error();
        server->stop();
    }
    return fail(last_error);
}

// Runs before the members are destroyed, so sshd itself has exited by the time its folder is
// removed and the account released.
SshdServer::~SshdServer() {
    stop();
}

fs::path SshdServer::host_key_path(const std::string& type) const {
    return folder() / ("ssh_host_" + type + "_key");
}

std::string SshdServer::host_public_key(const std::string& type) const {
    return without_line_end(read_whole(host_key_path(type).string() + ".pub"));
}

// Covers the latest launch only, as each launch empties the file.
std::string SshdServer::log() const {
    return read_whole(folder() / "sshd.log");
}

void SshdServer::set_authorized_keys(const std::vector<std::string>& lines) const {
    write_lines(folder() / "authorized_keys", lines);
    // sshd opens the file as the user who logs in, which a test user is not the owner of.
    ::chmod((folder() / "authorized_keys").c_str(), test_user_ ? 0644 : 0600);
}

Result<void, std::string> SshdServer::use_test_user() {
    // A shared account lives until its last holder lets go, so either server may be destroyed
    // first.
    test_user_ = options_.test_user;
    if (!test_user_) {
        auto made = TestUser::create(options_.test_user_password);
        if (!made) {
            return fail(made.error());
        }
        test_user_ = std::move(*made);
    }
    user_ = test_user_->name();
    // The user's sshd process reads authorized_keys from here; the host keys keep their 0600.
    ::chmod(folder().c_str(), 0711);
    return {};
}

Result<void, std::string> SshdServer::generate_host_keys() {
    for (const auto& type : options_.host_key_types) {
        const fs::path key = host_key_path(type);
        std::error_code ignored;
        // ssh-keygen would ask before overwriting.
        fs::remove(key, ignored);
        fs::remove(key.string() + ".pub", ignored);
        if (auto made = generate_key(key, type); !made) {
            return fail(made.error());
        }
    }
    return {};
}

// sshd_config is not rewritten, which keeps the port. There is no retry on another one: if the
// port has been taken meanwhile, the error is returned.
Result<void, std::string> SshdServer::restart_with_new_host_keys() {
    stop();
    if (auto made = generate_host_keys(); !made) {
        return fail(made.error());
    }
    if (auto launched = launch(); !launched) {
        return fail(launched.error());
    }
    return wait_until_listening();
}

Result<void, std::string> SshdServer::launch() {
    const fs::path config = folder() / "sshd_config";
    const fs::path log_file = folder() / "sshd.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // O_TRUNC removes the previous run's listening line. After a restart on the same port,
    // wait_until_listening() would otherwise match it before the new sshd is ready.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so standard output must already be the log
    // when it is duplicated.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // A group of its own, so that stopping it also ends the per-connection processes it forks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id equals the child's pid, which is what lets stop() signal
    // -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);

    // -D keeps sshd in the foreground, so pid_ stays the listening process; -e sends its log to
    // standard error, and so to sshd.log.
    std::vector<std::string> argv = {sshd_program, "-D", "-e", "-f", config.string()};
    std::vector<char*> args;
    // The pointers refer to the strings inside argv, which must stay unchanged until the spawn.
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&pid_, sshd_program, &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        // posix_spawn returns the error instead of setting errno and may leave pid_ unspecified;
        // -1 keeps stop() from signalling a stray process.
        pid_ = -1;
        return fail(std::string("cannot start sshd: ") + std::strerror(spawned));
    }
    return {};
}

Result<void, std::string> SshdServer::wait_until_listening() {
    // The closing full stop ends the number: without it, port 4096 would also match a line about
    // port 40961.
    const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
    const auto deadline = std::chrono::steady_clock::now() + listen_wait_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(ready) != std::string::npos) {
            return {};
        }
        int status = 0;
        // WNOHANG gives 0 while sshd runs. Once it returns the pid, the child is reaped and the
        // number may be reused, so pid_ is cleared.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return fail("sshd exited before listening: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pid_ stays set here, leaving the running process for stop() to end.
    return fail("sshd did not start listening: " + log());
}

// Takes one snapshot of parent links from /proc, then walks down from pid_ level by level. With
// pid_ 100 and the links 101 to 100, 102 to 101 and 103 to 101, the frontier goes {100}, {101},
// {102, 103}, {} and the result is 101, 102, 103. With no server running the result is empty.
std::vector<pid_t> SshdServer::connection_processes() const {
    std::vector<std::pair<pid_t, pid_t>> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "<pid> (<command>) <state> <parent> ...": the command may hold spaces and parentheses.
        const std::string stat = read_whole(entry.path() / "stat");
        // Searching from the end copes with such names: "42 (a) b) S 7" leaves " S 7", so the
        // parent is 7. A process that ended since the listing gives no text and is skipped.
        const auto after_command = stat.rfind(')');
        if (after_command == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(after_command + 1));
        std::string state;
        pid_t parent = -1;
        if (fields >> state >> parent) {
            parents.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
        }
    }
    std::vector<pid_t> found;
    std::vector<pid_t> frontier{pid_};
    while (!frontier.empty()) {
        std::vector<pid_t> next;
        for (const auto& [child, parent] : parents) {
            if (std::find(frontier.begin(), frontier.end(), parent) != frontier.end()) {
                next.push_back(child);
            }
        }
        found.insert(found.end(), next.begin(), next.end());
        frontier = std::move(next);
    }
    return found;
}

void SshdServer::stop() {
    // The guard also protects the kill below: with pid_ at -1 it would signal process 1, and with
    // 0 the test's own group.
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    int status = 0;
    // Retries when a signal interrupts the wait. Only the listening process is reaped; those it
    // forked receive the signal but are not waited for.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace talvik::testing

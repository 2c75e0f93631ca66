#include "support/test_user.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/run_program.hpp"

namespace talvik::testing {

namespace {

namespace fs = std::filesystem;

// Shared by every test process on the machine, so it lives at a fixed place.
constexpr const char* user_database_lock = "/tmp/talvik-user-database.lock";
// The tools' own lock is held only for a moment; this many tries with a growing pause cover
// several seconds of contention.
constexpr int database_attempts = 40;

// Holds an exclusive flock on the shared lock file for as long as it lives.
class UserDatabaseLock {
  public:
    UserDatabaseLock() {
        fd_ = ::open(user_database_lock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    UserDatabaseLock(const UserDatabaseLock&) = delete;
    UserDatabaseLock& operator=(const UserDatabaseLock&) = delete;
    ~UserDatabaseLock() {
        if (fd_ >= 0) {
            ::close(fd_);  // also releases the lock
        }
    }

  private:
    int fd_ = -1;
};

bool database_was_busy(const ProgramResult& result) {
    return result.err.find("cannot lock") != std::string::npos ||
           result.err.find("try again later") != std::string::npos;
}

// Runs one of the user-database tools under the shared lock, again while it reports that
// another process holds the database.
ProgramResult run_on_user_database(const std::vector<std::string>& argv,
                                   const std::optional<std::string>& input = std::nullopt) {
    ProgramResult result;
    for (int attempt = 1; attempt <= database_attempts; ++attempt) {
        {
            UserDatabaseLock lock;
            result = run_program(argv, input);
        }
        if (result.exit_code == 0 || !database_was_busy(result)) {
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
    }
    return result;
}

std::string next_user_name() {
    // Unique within the process; the process id makes it unique on the machine.
    static std::atomic<unsigned> counter{0};
    return "talvik-t-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::string describe(const ProgramResult& result) {
    return "exit " + std::to_string(result.exit_code) + ": " + result.err;
}

}  // namespace

std::string root_peers_unavailable() {
    if (::geteuid() != 0) {
        return "needs root: only root can make a test user and run sshd with PAM for it";
    }
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/chpasswd"}) {
        if (::access(tool, X_OK) != 0) {
            return std::string("needs ") + tool + " (package passwd)";
        }
    }
    return {};
}

Result<std::unique_ptr<TestUser>, std::string> TestUser::create(std::string password) {
    if (auto reason = root_peers_unavailable(); !reason.empty()) {
        return fail(reason);
    }
    std::unique_ptr<TestUser> user(new TestUser());
    user->name_ = next_user_name();
    user->password_ = std::move(password);
    user->home_ = user->folder_ / "home";
    // The user must pass through the folder to reach its home; nobody needs to list it.
    ::chmod(user->folder_.path().c_str(), 0711);

    const auto added = run_on_user_database({"useradd", "--create-home", "--home-dir",
                                             user->home_.string(), "--shell", "/bin/bash",
                                             "--comment", "Talvik test user", user->name_});
    if (added.exit_code != 0) {
        return fail("useradd " + user->name_ + " failed, " + describe(added));
    }
    user->created_ = true;
    const auto set = run_on_user_database({"chpasswd"}, user->name_ + ":" + user->password_ + "\n");
    if (set.exit_code != 0) {
        return fail("chpasswd for " + user->name_ + " failed, " + describe(set));
    }
    // Users may be made on several threads at once: getpwnam's shared buffer would race.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(user->name_.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return fail("useradd made " + user->name_ + " but it cannot be looked up");
    }
    user->uid_ = entry.pw_uid;
    user->gid_ = entry.pw_gid;
    return user;
}

TestUser::~TestUser() {
    if (!created_) {
        return;
    }
    // A login that is just ending may still run as the user; userdel refuses then (exit 8).
    for (int attempt = 1; attempt <= database_attempts; ++attempt) {
        const auto removed = run_on_user_database({"userdel", "--remove", name_});
        // 12: the home folder could not be removed; the temporary folder takes it away anyway.
        if (removed.exit_code == 0 || removed.exit_code == 12 || removed.exit_code == 6) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25 * attempt));
    }
    run_on_user_database({"userdel", "--force", "--remove", name_});
}

}  // namespace talvik::testing

/*
 * Checks the file helpers against a real file system: atomic replacement, moving aside, bounded
 * reading, link resolution, folder creation, locks and path naming. Tests that touch the disk work
 * in a TempFolder of their own and look at contents, names and modes afterwards. Where a call
 * might wait for ever, needs other credentials or must compete with another process, the check
 * runs in a child process and its verdict comes back to the parent, which makes the assertions.
 */
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_check.hpp"
#include "support/temp_folder.hpp"

namespace talvik::files {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;

// A limit no file of these tests comes near.
constexpr std::size_t any_size = std::size_t{1} << 20;

// A file that cannot be opened reads as an empty string, so compare with non-empty text where
// presence matters.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the next
// step of a test sees the whole text. Existing content is truncated.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Comparing
// the full list is how the tests notice a temporary left behind.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
// sticky. stat() follows links, so a link would report the mode of its target.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNothingElse) {
    TempFolder folder;
    const fs::path target = folder.path() / "hosts.json";
    write_text(target, "old");
    ASSERT_TRUE(write_file_atomically(target, "new content"));
    EXPECT_EQ(read_text(target), "new content");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"hosts.json"});
    // The old file was made by a plain stream, with a mode that depends on the umask; the result
    // must be 0600 whatever that was.
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, WritesLargeContentWhole) {
    TempFolder folder;
    const fs::path target = folder.path() / "big.json";
    // 3 MiB and 17 bytes, 3145745 in all, is no round number of blocks, and the different last
    // byte makes a lost or altered tail show in the comparison.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    big.back() = 'y';
    ASSERT_TRUE(write_file_atomically(target, big));
    EXPECT_EQ(read_text(target), big);
}

TEST(AtomicWrite, FolderInPlaceOfTargetFailsAndRemovesTemporary) {
    TempFolder folder;
    const fs::path target = folder.path() / "hosts.json";
    // A regular file cannot be renamed over a directory, so the write has to fail. The folder must
    // then hold the directory alone, with no temporary beside it.
    fs::create_directory(target);
    auto result = write_file_atomically(target, "content");
    ASSERT_FALSE(result);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"hosts.json"});
}

TEST(AtomicWrite, MissingFolderFailsWithoutCreatingIt) {
    TempFolder folder;
    auto result = write_file_atomically(folder.path() / "absent" / "hosts.json", "content");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
    // The missing parent must be reported, not created as a side effect of the attempt.
    EXPECT_FALSE(fs::exists(folder.path() / "absent"));
}

TEST(AtomicWrite, ConcurrentWritersInOneProcessNeverShareATemporary) {
    // Many writers at once, without a lock: each picks its own temporary name, so every write
    // succeeds and the result is one of the contents, whole.
    for (TempNaming naming : {TempNaming::pid_nanos, TempNaming::pid_nanos_sequence}) {
        TempFolder folder;
        const fs::path target = folder.path() / "known_hosts";
        std::vector<std::thread> writers;
        // One slot for each thread: no two threads write the same element, and the slots are read
        // only after the joins, so no lock is needed.
        std::vector<int> failures(8, 0);
        for (int i = 0; i < 8; ++i) {
            // `i` is captured by value because the loop goes on changing it while the thread runs.
            // The rest is captured by reference, which holds because the threads are joined before
            // these variables go out of scope.
            writers.emplace_back([&, i] {
                for (int round = 0; round < 20; ++round) {
                    if (!write_file_atomically(target, std::string(1000, char('a' + i)),
                                               {0600, naming})) {
                        ++failures[i];
                    }
                }
            });
        }
        // Eight writers with 20 rounds each make 160 replacements of one target for each naming
        // scheme.
        for (auto& writer : writers) writer.join();
        EXPECT_EQ(failures, std::vector<int>(8, 0));
        const std::string content = read_text(target);
        ASSERT_EQ(content.size(), 1000u);
        // Which writer came last is open, so the first byte picks the letter and the others must
        // agree: 1000 times 'c' passes, a mix of 'a' and 'c' does not.
        EXPECT_EQ(content, std::string(1000, content[0]));
        EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"known_hosts"});
    }
}

TEST(AtomicWrite, LeftoverTemporaryIsNeverTouched) {
    TempFolder folder;
    const fs::path target = folder.path() / "hosts.json";
    // The name carries this process's own pid, so it looks like a temporary of the running process
    // and not of some other one. The write must neither reuse nor remove it.
    const fs::path leftover = folder.path() / ("hosts.tmp." + std::to_string(::getpid()) + ".1");
    write_text(leftover, "stale");
    ASSERT_TRUE(write_file_atomically(target, "fresh"));
    EXPECT_EQ(read_text(target), "fresh");
    EXPECT_EQ(read_text(leftover), "stale");
}

TEST(MoveAside, NeverReplacesAnEarlierBackup) {
    TempFolder folder;
    const fs::path file = folder.path() / "hosts.json";
    const fs::path backup = folder.path() / "hosts.corrupt.5";
    write_text(backup, "first backup");
    // With both the plain backup name and its ".1" form taken, the first free name is the one
    // ending in ".2". The contents are compared below to show that each earlier backup survived.
    write_text(backup.string() + ".1", "second backup");
    write_text(file, "third");

    auto moved = move_aside(file, backup);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, backup.string() + ".2");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_text(backup), "first backup");
    EXPECT_EQ(read_text(backup.string() + ".1"), "second backup");
    EXPECT_EQ(read_text(*moved), "third");
}

TEST(MoveAside, FreeNameIsUsedAsGiven) {
    TempFolder folder;
    const fs::path file = folder.path() / "hosts.json";
    write_text(file, "x");
    auto moved = move_aside(file, folder.path() / "hosts.corrupt.7");
    ASSERT_TRUE(moved);
    // No number is added when the wanted name is free.
    EXPECT_EQ(*moved, folder.path() / "hosts.corrupt.7");
}

TEST(MoveAside, MissingFileIsAnError) {
    TempFolder folder;
    auto moved = move_aside(folder.path() / "none", folder.path() / "none.bak");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), std::errc::no_such_file_or_directory);
}

// Three outcomes are told apart: a value for a file that was read, success with an empty optional
// for one that does not exist, and an error for anything that stopped the read. A caller may treat
// the second as a fresh start, but not the third.
TEST(ReadFile, TellsAbsentFromUnreadable) {
    TempFolder folder;
    write_text(folder.path() / "plain", "abc");
    fs::create_directory(folder.path() / "folder");
    write_text(folder.path() / "file-as-parent", "");
    // A link that names itself, so following it ends in the error for too many levels.
    fs::create_symlink("loop", folder.path() / "loop");

    auto present = read_file_if_exists(folder.path() / "plain", any_size);
    ASSERT_TRUE(present);
    // value_or() keeps an unexpected empty optional from being dereferenced and makes it visible
    // in the failure text.
    EXPECT_EQ(present->value_or("<absent>"), "abc");

    // A missing parent folder counts as absent just like a missing file. A parent that is a
    // regular file does not: it is among the errors below.
    for (const fs::path& absent : {folder.path() / "missing", folder.path() / "no" / "file"}) {
        auto result = read_file_if_exists(absent, any_size);
        ASSERT_TRUE(result) << absent;
        EXPECT_FALSE(result->has_value()) << absent;
    }

    struct Case {
        fs::path path;
        std::errc expected;
    };
    const Case failures[] = {
        {folder.path() / "folder", std::errc::is_a_directory},
        {folder.path() / "file-as-parent" / "x", std::errc::not_a_directory},
        {folder.path() / "loop", std::errc::too_many_symbolic_link_levels},
    };
    for (const Case& c : failures) {
        auto result = read_file_if_exists(c.path, any_size);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), c.expected) << c.path;
    }
}

// A pipe would hold open() until a writer comes, a device like /dev/zero would be read for ever;
// both are refused at once. The checks run in a child that is killed if they wait.
TEST(ReadFile, PipesAndDevicesAreRefusedWithoutWaiting) {
    TempFolder folder;
    const fs::path pipe = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The device is reached through a link, so a check of the link itself would not be enough: the
    // type that counts is that of the file behind it.
    const fs::path device = folder.path() / "device";
    fs::create_symlink("/dev/zero", device);

    for (const fs::path& path : {pipe, device}) {
        const auto outcome = testing::run_checked_child([&](std::string& text) {
            auto result = read_file_if_exists(path, any_size);
            if (result) return false;
            // The child cannot change the parent's variables, so the message comes back through
            // `text` and is compared below as outcome.text.
            text = result.error().message();
            return result.error() == FileError::not_regular_file;
        });
        EXPECT_TRUE(outcome.passed) << path << ": " << outcome.text;
        EXPECT_EQ(outcome.text, "not a regular file") << path;
    }
}

// The limit is inclusive: ten bytes pass a limit of 10. With a limit of 9 the result is an error,
// not the first nine bytes.
TEST(ReadFile, RefusesMoreThanItsLimit) {
    TempFolder folder;
    const fs::path file = folder.path() / "ten";
    write_text(file, "0123456789");

    auto exact = read_file_if_exists(file, 10);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->value_or(""), "0123456789");
    auto over = read_file_if_exists(file, 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), FileError::too_large);
    EXPECT_EQ(over.error().message(), "file is larger than the store's size limit");
}

TEST(ResolveLinks, FollowsChainsToTheFileTheyName) {
    TempFolder folder;
    fs::create_directories(folder.path() / "real");
    write_text(folder.path() / "real" / "hosts.json", "[]");
    // A relative link target counts from the folder that holds the link, not from the working
    // directory. "absolute" leads to "relative" and that to the file, which makes a chain of two
    // links.
    fs::create_symlink("real/hosts.json", folder.path() / "relative");
    fs::create_symlink(folder.path() / "relative", folder.path() / "absolute");
    // The last file need not exist: a dangling link resolves to the path it names.
    fs::create_symlink("real/missing.json", folder.path() / "dangling");
    fs::create_symlink("loop", folder.path() / "loop");

    struct Case {
        fs::path path;
        fs::path expected;
    };
    const Case cases[] = {
        {folder.path() / "absolute", folder.path() / "real" / "hosts.json"},
        {folder.path() / "relative", folder.path() / "real" / "hosts.json"},
        {folder.path() / "dangling", folder.path() / "real" / "missing.json"},
        {folder.path() / "plain.json", folder.path() / "plain.json"},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_links(c.path);
        ASSERT_TRUE(resolved) << c.path;
        // Both sides are normalised because the temporary folder's own path may contain links. The
        // weak form is needed for missing.json, as plain canonical() fails on a path that does not
        // exist.
        EXPECT_EQ(fs::weakly_canonical(*resolved), fs::weakly_canonical(c.expected)) << c.path;
    }
    auto looped = resolve_links(folder.path() / "loop");
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error(), std::errc::too_many_symbolic_link_levels);
}

TEST(ReadFile, PermissionDeniedIsAnError) {
    TempFolder folder;
    const fs::path file = folder.path() / "secret";
    write_text(file, "abc");
    fs::permissions(file, fs::perms::none);
    // Root reads any file, so as root the check runs in a child that has given up root.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0) {
            // Must come before root is given up: afterwards the child no longer owns the folder
            // and could neither change its mode nor be sure to enter it. Without access to the
            // folder the test would meet the wrong denial.
            fs::permissions(folder.path(), fs::perms::all);
            // The group goes first, since after setuid() the process has no right left to change
            // it. Exit code 2 tells a failed switch from a failed check, which gives 1.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        }
        // The child leaves through _exit(), which runs no destructors, so its copy of `folder`
        // does not delete the directory the parent still uses.
        auto result = read_file_if_exists(file, any_size);
        ::_exit(!result && result.error() == std::errc::permission_denied ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to read, so this is settled first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CreateFolders, CreatesParentsPrivatelyAndAcceptsExisting) {
    TempFolder folder;
    const fs::path deep = folder.path() / "a" / "b" / "c";
    ASSERT_TRUE(create_folders(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    // The parents made on the way must be as private as the last folder.
    EXPECT_EQ(mode_of(folder.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);
    // A second call finds everything in place and still succeeds.
    EXPECT_TRUE(create_folders(deep));

    write_text(folder.path() / "file", "");
    // A regular file stands where a parent folder is needed, so the call must fail.
    auto blocked = create_folders(folder.path() / "file" / "sub");
    ASSERT_FALSE(blocked);
}

TEST(FileLock, SerialisesProcesses) {
    TempFolder folder;
    const fs::path lock_path = folder.path() / "hosts.lock";
    const fs::path log = folder.path() / "log";
    // Each process appends "<" and ">" around a pause while holding the lock; with the lock the
    // marks never interleave.
    auto critical = [&](char id) {
        // The lock lives as long as this local variable, so it covers both writes and the pause
        // and is released on return.
        auto lock = FileLock::acquire(lock_path);
        if (!lock) return false;
        // Each mark uses its own short-lived stream, which is flushed and closed at once. Buffered
        // marks would reach the log later and hide the real order.
        std::ofstream(log, std::ios::app) << '<' << id;
        // The pause leaves the other processes time to write between the two marks if the lock did
        // not hold them back.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ofstream(log, std::ios::app) << id << '>';
        return true;
    };
    std::vector<pid_t> children;
    for (char id : {'a', 'b', 'c'}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            // critical() stands on the left so that it still runs after an earlier failure; `ok &&
            // critical(id)` would skip the remaining rounds.
            for (int i = 0; i < 5; ++i) ok = critical(id) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string marks = read_text(log);
    // Three processes with five rounds of four characters give 60. A turn of 'a' reads "<aa>"; an
    // overlap would give something like "<a<b" and fail the checks below.
    ASSERT_EQ(marks.size(), 60u);
    for (std::size_t i = 0; i < marks.size(); i += 4) {
        EXPECT_EQ(marks[i], '<');
        EXPECT_EQ(marks[i + 1], marks[i + 2]);
        EXPECT_EQ(marks[i + 3], '>');
    }
    // The lock file stays after the last release.
    EXPECT_TRUE(fs::exists(lock_path));
    EXPECT_EQ(mode_of(lock_path), 0600u);
}

TEST(FileLock, MovedLockStaysHeldUntilItsLastOwnerEnds) {
    TempFolder folder;
    const fs::path lock_path = folder.path() / "x.lock";
    auto first = FileLock::acquire(lock_path);
    ASSERT_TRUE(first);
    // `first` lives on to the end of the test as a moved-from object, so exactly one of the two
    // may own the lock.
    FileLock moved = std::move(*first);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A fresh open in another process is refused while the moved lock is held.
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
        // flock() belongs to the open file description. The descriptor inherited over fork()
        // shares the parent's and would not conflict, which is why the file is opened anew.
        // LOCK_NB turns the wait into EWOULDBLOCK.
        const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::_exit(busy ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    { FileLock gone = std::move(moved); }
    // `gone` released the lock at the end of its scope. `first` and `moved` still exist here, so
    // this also shows that a moved-from lock keeps nothing.
    auto again = FileLock::acquire(lock_path);
    EXPECT_TRUE(again);
}

// A holder that never lets go costs a bounded wait and a clear error, not a thread for ever.
TEST(FileLock, GivesUpAfterItsWait) {
    TempFolder folder;
    const fs::path lock_path = folder.path() / "hosts.lock";
    // Locks the file directly, without FileLock. Two separate opens conflict under flock() even
    // within one process, so no child is needed.
    const int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    auto waited = FileLock::acquire(lock_path, std::chrono::milliseconds(200));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), FileError::lock_timeout);
    EXPECT_EQ(waited.error().message(),
              "timed out waiting for the lock file, which another holder keeps");

    ::close(holder);
    // Closing the holder's only descriptor ended its lock, so the same call with the same wait now
    // succeeds.
    EXPECT_TRUE(FileLock::acquire(lock_path, std::chrono::milliseconds(200)));
}

TEST(FileLock, APipeInPlaceOfTheLockFileIsRefusedWithoutWaiting) {
    TempFolder folder;
    const fs::path lock_path = folder.path() / "hosts.lock";
    // Nobody opens the other end, so an open that waited for one would hang; the child keeps that
    // from blocking the test run.
    ASSERT_EQ(::mkfifo(lock_path.c_str(), 0600), 0);
    const auto outcome = testing::run_checked_child([&](std::string& text) {
        auto lock = FileLock::acquire(lock_path);
        if (lock) return false;
        text = lock.error().message();
        return lock.error() == FileError::not_regular_file;
    });
    EXPECT_TRUE(outcome.passed) << outcome.text;
}

TEST(Paths, NamesBesideTheTarget) {
    // The last extension is replaced, and a name without one gets it appended. The new extension
    // may contain dots itself, as "tmp.12.34" shows.
    EXPECT_EQ(with_extension("/c/hosts.json", "lock"), fs::path("/c/hosts.lock"));
    EXPECT_EQ(with_extension("/s/known_hosts", "lock"), fs::path("/s/known_hosts.lock"));
    EXPECT_EQ(with_extension("/c/hosts.json", "tmp.12.34"), fs::path("/c/hosts.tmp.12.34"));
    EXPECT_EQ(corrupt_backup_path("/c/hosts.json", 1704110400123),
              fs::path("/c/hosts.corrupt.1704110400123"));
    EXPECT_GT(unix_time_nanos(), 0);
    // Compares with the time stamp used above, so the machine's clock must be set later than that.
    EXPECT_GT(unix_time_millis(), 1704110400123);
}

}  // namespace
}  // namespace talvik::files

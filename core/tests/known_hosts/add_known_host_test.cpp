/*
 * Drives add_known_host against real files in a temporary folder and checks both its result and
 * what is left on disk: bytes, inode, permission bits and names. The usual path is to write a
 * starting text, make one call and compare the file with the expected text, which is the old
 * content plus one line on success and the old content alone on refusal. The last tests run
 * several writers at once, as threads and then as forked processes, and parse the finished file to
 * see that each line arrived whole.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "file_helpers.hpp"
#include "known_hosts/known_hosts.hpp"
#include "sample_keys.hpp"
#include "support/child_check.hpp"
#include "support/temp_folder.hpp"

namespace talvik::known_hosts {
namespace {

namespace fs = std::filesystem;
using samples::ed25519_a;
using samples::ed25519_b;
using testing::inode_of;
using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::write_file;

// key_a and line_a are the same key in two forms: adding key_a for srv1 on port 22 must produce
// line_a byte for byte, newline included.
const ServerKey key_a = samples::ed25519(ed25519_a);
const std::string line_a = "srv1 ssh-ed25519 " + std::string(ed25519_a) + "\n";

// GoogleTest builds a new fixture object for each test, so no test sees files left by another. The
// members depend on their order: home must exist before ssh is derived from it, and ssh before
// file.
class AddKnownHost : public ::testing::Test {
  protected:
    talvik::testing::TempFolder home{"talvik-known-hosts-"};
    fs::path ssh = home / ".ssh";
    fs::path file = ssh / "known_hosts";

    // Only the folder is made. A test that needs known_hosts to exist writes it itself, so the
    // others also cover creation of the file.
    void SetUp() override { fs::create_directory(ssh); }
};

TEST_F(AddKnownHost, FirstKeyCreatesTheFolderAndTheFile) {
    // fs::remove deletes a folder only when it is empty, which holds here because SetUp has just
    // made it.
    fs::remove(ssh);
    ASSERT_TRUE(add_known_host(file, "srv1", 22, key_a));
    EXPECT_EQ(read_file(file), line_a);
    EXPECT_EQ(mode_of(ssh), 0700u);
    // The lock file stays; no temporary file is left.
    EXPECT_EQ(names_in(ssh), (std::vector<std::string>{"known_hosts", "known_hosts.lock"}));
}

// A newline goes in front of the new line only when the last byte is not one already. "other ..."
// without an ending gains "\n" first, text ending in "\r\n" gains nothing and keeps its carriage
// return, and an empty file gets no blank first line.
TEST_F(AddKnownHost, AppendsOnANewLine) {
    const std::string other = "other ssh-ed25519 " + std::string(ed25519_b);
    const std::pair<std::string, std::string> cases[] = {
        {"", line_a},
        {other, other + "\n" + line_a},
        {other + "\n", other + "\n" + line_a},
        {other + "\r\n", other + "\r\n" + line_a},
        {"# just a comment", "# just a comment\n" + line_a},
    };
    for (const auto& [before, after] : cases) {
        write_file(file, before);
        ASSERT_TRUE(add_known_host(file, "srv1", 22, key_a)) << before;
        EXPECT_EQ(read_file(file), after) << before;
    }
}

// The same key for the same host is written twice, because "[srv1]:2222" and "srv1" are different
// names: the first entry does not count as a record for port 22.
TEST_F(AddKnownHost, OtherPortsAreWrittenInBrackets) {
    ASSERT_TRUE(add_known_host(file, "srv1", 2222, key_a));
    ASSERT_TRUE(add_known_host(file, "srv1", 22, key_a));
    EXPECT_EQ(read_file(file), "[srv1]:2222 ssh-ed25519 " + std::string(ed25519_a) + "\n" + line_a);
}

TEST_F(AddKnownHost, AKeyAlreadyTrustedWritesNothing) {
    // Recorded under a hashed name, as another session or OpenSSH may have left it.
    const std::string before =
        "|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|pH2vL4Giv3zaYzalKeigHK2cQF0= ssh-ed25519 " +
        std::string(ed25519_a);
    // The text has no final newline, so the comparison below also shows that not even the missing
    // line end is added when the key is already known.
    write_file(file, before);
    const ino_t inode = inode_of(file);
    ASSERT_TRUE(add_known_host(file, "srv1", 22, key_a));
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(inode_of(file), inode);
}

// A recorded key of another algorithm is neither a match nor a conflict, so the host counts as
// unknown for this key and the line is appended.
TEST_F(AddKnownHost, AKeyOfAnotherAlgorithmIsAdded) {
    const std::string before = "srv1 ecdsa-sha2-nistp256 " + std::string(samples::ecdsa_a) + "\n";
    write_file(file, before);
    ASSERT_TRUE(add_known_host(file, "srv1", 22, key_a));
    EXPECT_EQ(read_file(file), before + line_a);
}

// Between the user's answer and the write, another writer may have recorded a different key or
// a revocation for the host. Appending then would trust a key the file disputes.
TEST_F(AddKnownHost, RefusesWhenTheFileNowDisputesTheKey) {
    // Line numbers start at 1 and count comments and blank lines, so the entry after "#" is at 2
    // and the one after two empty lines at 3. The second case revokes a different key for this
    // host, the third revokes this key under another host's name; either is enough to refuse.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"#\nsrv1 ssh-ed25519 " + std::string(ed25519_b) + "\n", 2},
        {"@revoked srv1 ssh-ed25519 " + std::string(ed25519_b) + "\n", 1},
        {"\n\n@revoked elsewhere ssh-ed25519 " + std::string(ed25519_a) + "\n", 3},
    };
    for (const auto& [before, line_number] : cases) {
        write_file(file, before);
        const auto added = add_known_host(file, "srv1", 22, key_a);
        ASSERT_FALSE(added) << before;
        EXPECT_EQ(added.error(), KnownHostsError::conflict(line_number));
        EXPECT_EQ(read_file(file), before);
    }
}

// The line goes on the end of the file as it stands, not into a replacement of it: the file keeps
// its inode, so a program holding it open keeps appending to the file everybody reads.
TEST_F(AddKnownHost, AppendsToTheFileInPlace) {
    write_file(file, "# mine\n");
    // Writing a temporary file and renaming it over the old one would give the path a new inode,
    // so equal inodes rule that out.
    const ino_t inode = inode_of(file);
    ASSERT_TRUE(add_known_host(file, "srv1", 22, key_a));
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(read_file(file), "# mine\n" + line_a);
}

// Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never reaches
// an end. The file type therefore has to be settled before any ordinary read. The device is
// reached through a link, so it is the link's target that must be examined.
TEST_F(AddKnownHost, PipesAndDevicesInPlaceOfTheFileFailWithoutWaiting) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", home / "device");
    for (const fs::path& path : {file, home / "device"}) {
        // The check passes only when the call fails; the error text is handed out so that the
        // expectations below can compare it.
        const auto outcome = talvik::testing::run_checked_child([&](std::string& text) {
            const auto added = add_known_host(path, "srv1", 22, key_a);
            if (added) return false;
            text = added.error().text();
            return true;
        });
        EXPECT_TRUE(outcome.passed) << path << ": " << outcome.text;
        EXPECT_EQ(outcome.text, "I/O error: not a regular file") << path;
    }
}

TEST_F(AddKnownHost, AFileOverTheLimitIsRefusedAndLeftAlone) {
    write_file(file, "");
    // resize_file extends the empty file with zero bytes to one byte past the limit, the smallest
    // size that must be refused.
    fs::resize_file(file, max_known_hosts_bytes + 1);
    const auto added = add_known_host(file, "srv1", 22, key_a);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text(), "I/O error: file is larger than the store's size limit");
    EXPECT_EQ(fs::file_size(file), max_known_hosts_bytes + 1);
}

// An flock lock belongs to the open file description, not to the process. The descriptor opened
// here therefore conflicts with the one add_known_host opens for itself, and one thread can play
// both holder and waiter.
TEST_F(AddKnownHost, AHolderThatNeverLetsGoCostsABoundedWait) {
    const fs::path lock = ssh / "known_hosts.lock";
    const int holder = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const auto added = add_known_host(file, "srv1", 22, key_a);
    ::close(holder);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), KnownHostsError::lock_unavailable());
    // The lock is taken before the file is created, so a failed wait leaves no empty known_hosts
    // behind.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AddKnownHost, AFileWithABadLineIsLeftAlone) {
    const std::pair<std::string, std::string> cases[] = {
        {line_a + "@foo srv2 ssh-ed25519 " + std::string(ed25519_b) + "\n",
         "unknown marker at line 2"},
        {"srv2 ssh-ed25519 AAAA*AAA\n", "invalid known_hosts line 1: invalid base64 key"},
    };
    for (const auto& [before, text] : cases) {
        write_file(file, before);
        const auto added = add_known_host(file, "srv3", 22, key_a);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().text(), text);
        EXPECT_EQ(read_file(file), before);
    }
}

TEST_F(AddKnownHost, InvalidUtf8IsAnIoError) {
    // In UTF-8 the byte e9 opens a three-byte sequence, and the newline after it cannot continue
    // one. The bad byte sits in a comment, so the encoding is checked for the whole text and not
    // just for entries.
    const std::string before = "# caf\xe9\n";
    write_file(file, before);
    const auto added = add_known_host(file, "srv1", 22, key_a);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind, KnownHostsErrorKind::Io);
    EXPECT_EQ(read_file(file), before);
}

TEST_F(AddKnownHost, UnreadableOrUnwritablePlacesAreIoErrors) {
    // A folder where the file should be, and a file where the folder should be: both fail for
    // root as well.
    fs::create_directory(file);
    auto added = add_known_host(file, "srv1", 22, key_a);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind, KnownHostsErrorKind::Io);
    EXPECT_TRUE(added.error().text().starts_with("I/O error: ")) << added.error().text();

    // Here "plain" is a regular file, so the path below it can be neither opened nor created as a
    // folder.
    write_file(home / "plain", "x");
    added = add_known_host(home / "plain" / "known_hosts", "srv1", 22, key_a);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind, KnownHostsErrorKind::Io);
}

// A bare file name has an empty parent path, which leaves no folder to create or to put the lock
// in; the call reports this instead of falling back to the current folder.
TEST_F(AddKnownHost, APathWithoutParentFails) {
    const auto added = add_known_host("known_hosts", "srv1", 22, key_a);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text(), "I/O error: known_hosts has no parent");
}

// A host name with white space or a comma would write a line that trusts the key for other
// names, or that makes the file unreadable for every session.
TEST_F(AddKnownHost, RefusesEntriesThatWouldNotReadBack) {
    // Written as it stands, the first host would give "srv1 ssh-ed25519", key B and then the rest,
    // which reads as key B for srv1. A comma would add a second name, a line break a second line,
    // a leading "#" would turn the entry into a comment, and "@revoked" would be taken for a
    // marker. The last three keep a good host and spoil the key text or the algorithm name
    // instead.
    const std::pair<std::string, ServerKey> cases[] = {
        {"srv1 ssh-ed25519 " + std::string(ed25519_b), key_a},
        {"srv1,srv2", key_a},
        {"srv1\nsrv2", key_a},
        {"", key_a},
        {"#srv1", key_a},
        {"@revoked", key_a},
        {"srv1", ServerKey{"ssh-ed25519", "AAAA*AAA"}},
        {"srv1", ServerKey{"ssh ed25519", std::string(ed25519_a)}},
        {"srv1", ServerKey{"", std::string(ed25519_a)}},
    };
    for (const auto& [host, key] : cases) {
        const auto added = add_known_host(file, host, 22, key);
        ASSERT_FALSE(added) << host;
        EXPECT_EQ(added.error().kind, KnownHostsErrorKind::Io);
    }
    // One check after the loop is enough: nothing in the loop removes the file, so any case that
    // had created it would show here.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AddKnownHost, KeepsThePermissionBitsOfTheFile) {
    // 0664 and 0606 are beyond what the usual umask lets a new file have.
    for (const mode_t mode : {0600u, 0644u, 0664u, 0606u}) {
        write_file(file, "");
        // chmod is not subject to the umask, so each mode is set exactly. The number in the host
        // name is the mode in decimal: 0600 gives "srv384".
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(add_known_host(file, "srv" + std::to_string(mode), 22, key_a));
        EXPECT_EQ(mode_of(file), mode);
        fs::remove(file);
    }
}

// The chain is .ssh/known_hosts to kh-link to ../dotfiles/known_hosts. A relative target is
// resolved from the folder that holds the link, not from the working directory, so each step has
// to be followed from its own place.
TEST_F(AddKnownHost, WritesThroughASymbolicLink) {
    const fs::path dotfiles = home / "dotfiles";
    fs::create_directory(dotfiles);
    write_file(dotfiles / "known_hosts", "# mine\n");
    // Relative, and through a second link.
    fs::create_symlink("kh-link", file);
    fs::create_symlink("../dotfiles/known_hosts", ssh / "kh-link");

    ASSERT_TRUE(add_known_host(file, "srv1", 22, key_a));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_TRUE(fs::is_symlink(ssh / "kh-link"));
    EXPECT_EQ(read_file(dotfiles / "known_hosts"), "# mine\n" + line_a);
    // The lock sits beside the file itself, so that every link to it shares one lock.
    EXPECT_EQ(names_in(dotfiles), (std::vector<std::string>{"known_hosts", "known_hosts.lock"}));
    EXPECT_EQ(names_in(ssh), (std::vector<std::string>{"kh-link", "known_hosts"}));
}

// Only the final file is missing; its folder exists. Creation has to happen at the link's target,
// and the link itself must stay a link.
TEST_F(AddKnownHost, ADanglingLinkGetsItsTargetCreated) {
    fs::create_directory(home / "elsewhere");
    fs::create_symlink(home / "elsewhere" / "known_hosts", file);
    ASSERT_TRUE(add_known_host(file, "srv1", 22, key_a));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_file(home / "elsewhere" / "known_hosts"), line_a);
}

// The separators keep the names distinct: writer 1, index 11 gives "host-1-11" and writer 11,
// index 1 gives "host-11-1".
std::string host_name(int writer, int index) {
    return "host-" + std::to_string(writer) + "-" + std::to_string(index);
}

// Parsing fails on a line broken up by interleaved writes, the count catches lost or doubled
// lines, and the lookups name the hosts that are missing.
void expect_all_recorded(const fs::path& file, int writers, int per_writer) {
    const auto entries = parse_known_hosts(read_file(file));
    ASSERT_TRUE(entries) << entries.error().text();
    EXPECT_EQ(entries->size(), static_cast<std::size_t>(writers * per_writer));
    for (int writer = 0; writer < writers; ++writer) {
        for (int index = 0; index < per_writer; ++index) {
            EXPECT_EQ(lookup_known_host(*entries, host_name(writer, index), 22, key_a),
                      KnownHostStatus{Known{}})
                << host_name(writer, index);
        }
    }
}

TEST_F(AddKnownHost, ConcurrentThreadsLoseNothing) {
    constexpr int writers = 6;
    constexpr int per_writer = 15;
    std::vector<std::thread> threads;
    // Each thread touches only its own slot, so the counters need no lock; they are read after the
    // joins.
    std::vector<int> failures(writers, 0);
    for (int writer = 0; writer < writers; ++writer) {
        // writer is captured by value because the loop changes it while the threads are running.
        threads.emplace_back([&, writer] {
            for (int index = 0; index < per_writer; ++index) {
                if (!add_known_host(file, host_name(writer, index), 22, key_a)) {
                    ++failures[writer];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), writers);
    expect_all_recorded(file, writers, per_writer);
    EXPECT_EQ(names_in(ssh), (std::vector<std::string>{"known_hosts", "known_hosts.lock"}));
}

// Looking for the key and appending it must happen under one hold of the lock; otherwise two
// threads could both find it absent and write it twice. The callers that find it already there
// still report success.
TEST_F(AddKnownHost, TheSameKeyAcceptedTwiceAtOnceIsWrittenOnce) {
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 8; ++writer) {
        threads.emplace_back([&] { EXPECT_TRUE(add_known_host(file, "srv1", 22, key_a)); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(read_file(file), line_a);
}

TEST_F(AddKnownHost, ConcurrentProcessesLoseNothing) {
    constexpr int writers = 3;
    constexpr int per_writer = 20;
    // The children wait until all of them exist, then write together.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            char go = 0;
            // read returns 0 only once every write end of the pipe is closed. The child therefore
            // closes its own inherited copy first, or it would wait for itself.
            const bool started = ::read(start[0], &go, 1) == 0;
            // A failed expectation inside the child would not reach the parent's test result, so
            // the child reports through its exit status.
            int failed = started ? 0 : 1;
            for (int index = 0; index < per_writer; ++index) {
                if (!add_known_host(file, host_name(writer, index), 22, key_a)) {
                    failed = 1;
                }
            }
            ::_exit(failed);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);  // end of file in every child: go
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit status, so WIFEXITED is tested first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expect_all_recorded(file, writers, per_writer);
}

// OpenSSH's ssh appends to known_hosts without our lock (with accept-new, say). Its lines must
// survive our writes: here a child appends the way it does, one open, write and close per line.
TEST_F(AddKnownHost, LinesAppendedMeanwhileByAnotherProgramSurvive) {
    constexpr int appended = 600;
    constexpr int ours = 40;
    // The child opens without O_CREAT, so the file must exist before the fork.
    write_file(file, "");
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(start[1]);
        char go = 0;
        int failed = ::read(start[0], &go, 1) == 0 ? 0 : 1;
        for (int index = 0; index < appended; ++index) {
            const std::string line =
                host_name(9, index) + " ssh-ed25519 " + std::string(ed25519_a) + "\n";
            // O_APPEND moves each write to the end of the file as it is at that moment, so a line
            // added by the other process in between is not overwritten.
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0 ||
                ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                failed = 1;
            }
            ::close(fd);
        }
        ::_exit(failed);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (int index = 0; index < ours; ++index) {
        // An expectation rather than an assertion: the loop goes on, and the child is still waited
        // for below.
        EXPECT_TRUE(add_known_host(file, host_name(0, index), 22, key_a)) << index;
    }
    int status = 0;
    // The file is read only after the child has ended, when all of its lines are in.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto entries = parse_known_hosts(read_file(file));
    ASSERT_TRUE(entries) << entries.error().text();
    // 600 lines from the child and 40 from this process make 640. Writer numbers 9 and 0 keep
    // their host names apart.
    EXPECT_EQ(entries->size(), static_cast<std::size_t>(appended + ours));
    for (const auto& [writer, count] : {std::pair{9, appended}, std::pair{0, ours}}) {
        for (int index = 0; index < count; ++index) {
            EXPECT_EQ(lookup_known_host(*entries, host_name(writer, index), 22, key_a),
                      KnownHostStatus{Known{}})
                << host_name(writer, index);
        }
    }
}

}  // namespace
}  // namespace talvik::known_hosts

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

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
using testing::write_file;

const std::string first_line = "srv1 ssh-ed25519 " + std::string(ed25519_a) + "\n";

class ReadKnownHosts : public ::testing::Test {
  protected:
    talvik::testing::TempFolder home{"talvik-known-hosts-"};
    fs::path file = home / "known_hosts";
};

TEST_F(ReadKnownHosts, AMissingFileHasNoEntries) {
    const auto entries = read_known_hosts(file);
    ASSERT_TRUE(entries) << entries.error().text();
    EXPECT_TRUE(entries->empty());
}

// Another program (OpenSSH's ssh, say) is writing the last line when we read: the read that meets
// it half-written waits a little and reads again. The rest of the line is written as soon as our
// first read has closed the file, well within the pause.
TEST_F(ReadKnownHosts, ALastLineStillBeingWrittenIsReadAgain) {
    const std::string rest = " " + std::string(ed25519_b) + "\n";
    write_file(file, first_line + "srv2 ssh-ed25519");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_CLOSE_NOWRITE), 0);
    std::thread writer([&] {
        char events[4096];
        if (::read(watch, events, sizeof events) > 0) {
            std::ofstream(file, std::ios::binary | std::ios::app) << rest;
        }
    });
    const auto entries = read_known_hosts(file);
    writer.join();
    ::close(watch);
    ASSERT_TRUE(entries) << entries.error().text();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ(entries->back().host_names, std::vector<std::string>{"srv2"});
    EXPECT_EQ(entries->back().key, std::string(ed25519_b));
}

TEST_F(ReadKnownHosts, ABrokenLineThatStaysBrokenFails) {
    const std::pair<std::string, std::string> cases[] = {
        // Without its line feed: read twice, then refused.
        {first_line + "srv2 ssh-ed25519",
         "invalid known_hosts line 2: expected hosts, algorithm and key"},
        // A finished line, or a bad line before the last: refused at once.
        {first_line + "srv2 ssh-ed25519\n",
         "invalid known_hosts line 2: expected hosts, algorithm and key"},
        {"srv2 AAAA\n" + first_line.substr(0, 30),
         "invalid known_hosts line 1: expected hosts, algorithm and key"},
    };
    for (const auto& [text, error] : cases) {
        write_file(file, text);
        const auto entries = read_known_hosts(file);
        ASSERT_FALSE(entries) << text;
        EXPECT_EQ(entries.error().text(), error);
    }
}

TEST_F(ReadKnownHosts, OnlyRegularFilesWithinTheLimitAreRead) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const auto outcome = talvik::testing::run_checked_child([&](std::string& text) {
        const auto entries = read_known_hosts(file);
        if (entries) return false;
        text = entries.error().text();
        return true;
    });
    EXPECT_TRUE(outcome.passed) << outcome.text;
    EXPECT_EQ(outcome.text, "I/O error: not a regular file");

    const fs::path large = home / "large";
    write_file(large, "");
    fs::resize_file(large, max_known_hosts_bytes + 1);
    const auto entries = read_known_hosts(large);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().text(), "I/O error: file is larger than the store's size limit");
}

}  // namespace
}  // namespace talvik::known_hosts

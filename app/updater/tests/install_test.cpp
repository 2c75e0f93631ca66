/*
 * Exercises install_executable on real files in a temporary folder. Every test starts from a
 * target that holds "old version" with mode 0755, makes its call, and then checks the returned
 * result, mostly together with what is left on disk. A stray temporary file would show up as a
 * second folder entry. Inside this namespace plain testing:: finds the updater's own helpers, so
 * GoogleTest's base class needs the leading ::.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"
#include "unwritable_folder.hpp"
#include "updater_test_support.hpp"

namespace talvik::updater {
namespace {

namespace fs = std::filesystem;

// Counts direct entries, hidden ones included, while "." and ".." are not reported; a folder
// holding just the target gives 1.
std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class InstallExecutable : public ::testing::Test {
  protected:
    void SetUp() override {
        target_ = folder_ / "talvik";
        testing::write_file(target_, "old version");
        fs::permissions(target_, fs::perms(0755));
    }

    talvik::testing::TempFolder folder_{"talvik-install-"};
    fs::path target_;
};

TEST_F(InstallExecutable, ReplacesTheFileByteForByteAndLeavesNothingBeside) {
    std::string content(300'000, '\0');
    // As 7 is odd, the pattern runs through all 256 byte values, zero and newline included, before
    // repeating; index 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(install_executable(target_, content).has_value());
    EXPECT_EQ(testing::read_file(target_), content);
    EXPECT_EQ(entries_in(folder_.path()), 1u);
}

TEST_F(InstallExecutable, MakesTheNewFileExecutableWhateverTheUmask) {
    // Under umask 077 a mode of 0755 merely requested at creation would come out as 0700.
    const mode_t previous = ::umask(077);
    // The umask belongs to the whole process and a failed ASSERT returns at once, so the result is
    // kept and the umask restored before anything is checked.
    const auto installed = install_executable(target_, "new version");
    ::umask(previous);
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    struct stat status {};
    ASSERT_EQ(::stat(target_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}

TEST_F(InstallExecutable, KeepsARunningCopyOfTheOldFileIntact) {
    // An open descriptor stands for the running program: it must go on seeing the old bytes.
    const int running = ::open(target_.c_str(), O_RDONLY);
    ASSERT_GE(running, 0);
    // Writing into the existing file would change what the open descriptor reads; putting a new
    // file under the same name leaves the old one readable until it is closed.
    ASSERT_TRUE(install_executable(target_, "new version").has_value());
    char buffer[32] = {};
    const ssize_t got = ::pread(running, buffer, sizeof buffer, 0);
    ::close(running);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "old version");
    EXPECT_EQ(testing::read_file(target_), "new version");
}

TEST_F(InstallExecutable, CreatesTheTargetWhenItIsMissing) {
    fs::remove(target_);
    ASSERT_TRUE(install_executable(target_, "fresh").has_value());
    EXPECT_EQ(testing::read_file(target_), "fresh");
}

TEST_F(InstallExecutable, AnUnwritableFolderIsAPermissionErrorAndChangesNothing) {
    // The attempt may run in a forked child, so the checks below rely on the returned error and
    // the disk, not on variables set inside the lambda.
    const auto error = testing::run_in_unwritable_folder(
        folder_.path(), [&] { return install_executable(target_, "new version"); });
    ASSERT_TRUE(error.has_value()) << "the install succeeded";
    EXPECT_EQ(error->kind, UpdateErrorKind::permission) << error->message;
    EXPECT_NE(error->message.find("permission"), std::string::npos) << error->message;
    EXPECT_EQ(testing::read_file(target_), "old version");
    EXPECT_EQ(entries_in(folder_.path()), 1u);
}

TEST_F(InstallExecutable, AFolderInPlaceOfTheTargetFailsAndIsKept) {
    fs::remove(target_);
    // The folder is empty, yet it must not be replaced, and the failure counts as install, not
    // permission.
    fs::create_directory(target_);
    const auto installed = install_executable(target_, "new version");
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind, UpdateErrorKind::install) << installed.error().message;
    EXPECT_TRUE(fs::is_directory(target_));
    EXPECT_EQ(entries_in(folder_.path()), 1u) << "the temporary file was left behind";
}

TEST_F(InstallExecutable, AMissingFolderFails) {
    const auto installed = install_executable(folder_ / "missing" / "talvik", "new version");
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind, UpdateErrorKind::install);
}

}  // namespace
}  // namespace talvik::updater

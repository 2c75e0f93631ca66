// Reading the configuration file itself: size limit, files that are not regular files, missing
// files, and the checks that run on the bytes before the hosts are read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ssh_config_import/bounded_read.hpp"
#include "ssh_config_import/openssh_probe.hpp"
#include "ssh_config_import/ssh_config_import.hpp"
#include "support/temp_folder.hpp"

namespace talvik::ssh_config_import {
namespace {

using talvik::testing::TempFolder;
using testing::write_file;

// Handed to each read so that profile validation accepts it. A value below the permitted range,
// such as 4, makes the import fail with a keepalive error, which would hide whatever a test here
// is looking for.
constexpr std::uint64_t keepalive = 30;

// Returns the message of a read that has to fail. EXPECT_FALSE does not stop the function, so an
// unexpected success is answered with an empty string instead of touching error(), and the
// caller's comparison with a message fails as well.
std::string read_error(const std::filesystem::path& path) {
    const auto preview = read_ssh_config(path, keepalive);
    EXPECT_FALSE(preview);
    return preview ? std::string() : fmt_ssh_config_import_error(preview.error());
}

// A configuration of exactly `size` bytes: one host, then comment lines filling up the rest.
std::string config_of_size(std::size_t size) {
    // These lines take 23 bytes, so a smaller `size` would give back 23 bytes anyway.
    std::string text = "Host web\n  User deploy\n";
    while (text.size() < size) {
        const std::size_t room = size - text.size();
        // The loop condition keeps `room` at 1 or more, so `line - 1` cannot wrap around. For
        // 1048576 bytes, 1048553 remain after the host block: 13106 lines of 80 bytes and a last
        // one of 73.
        const std::size_t line = std::min<std::size_t>(room, 80);
        text += "#" + std::string(line - 1, '-');
        if (text.size() < size) {
            // The line feed replaces the last dash instead of being appended, so the count stays
            // exact. The final comment line gets none, so the text ends without a line feed.
            text.back() = '\n';
        }
    }
    return text;
}

TEST(ReadFile, ReadsAFileOfExactlyTheLimit) {
    const TempFolder folder;
    const std::string text = config_of_size(max_config_bytes);
    // Pins the limit at 1 MiB and at the same time proves that the helper hit the size exactly;
    // without it the test could pass on a shorter file.
    ASSERT_EQ(text.size(), 1048576u);
    write_file(folder / "config", text);
    const auto preview = read_ssh_config(folder / "config", keepalive);
    ASSERT_TRUE(preview) << fmt_ssh_config_import_error(preview.error());
    ASSERT_EQ(preview->profiles.size(), 1u);
    EXPECT_EQ(preview->profiles[0].username, "deploy");
}

TEST(ReadFile, RefusesOneByteMore) {
    const TempFolder folder;
    // The extra byte only lengthens the final comment, so size is the one thing that separates
    // this text from the accepted one.
    write_file(folder / "config", config_of_size(max_config_bytes + 1));
    const auto preview = read_ssh_config(folder / "config", keepalive);
    ASSERT_FALSE(preview);
    EXPECT_TRUE(std::holds_alternative<SshConfigImportError::TooLarge>(preview.error().kind));
    EXPECT_EQ(fmt_ssh_config_import_error(preview.error()), "configuration is too large");
}

TEST(ReadFile, ASparseFileClaimingToBeHugeIsRefusedWithoutReadingIt) {
    const TempFolder folder;
    write_file(folder / "config", "Host web\n");
    // Extends the file to 1 TiB with a hole, which takes next to no disk space where sparse files
    // are supported. The shift needs the 64-bit operand, since 1 << 40 overflows an int.
    std::filesystem::resize_file(folder / "config", std::uintmax_t{1} << 40);
    EXPECT_EQ(read_error(folder / "config"), "configuration is too large");
}

TEST(ReadFile, TheReportedSizeIsNotTrusted) {
    // Files under /proc are regular files that report a size of 0 and yet have contents.
    ASSERT_EQ(std::filesystem::file_size("/proc/self/status"), 0u);
    // The reported size of 0 is below the limit of 16, so this refusal can only come from counting
    // the bytes actually read.
    const auto small = read_regular_file("/proc/self/status", 16);
    EXPECT_TRUE(std::holds_alternative<FileTooLarge>(small));
    // A reader that sized its buffer from the reported 0 would return an empty string here.
    const auto whole = read_regular_file("/proc/self/status", max_config_bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(whole));
    EXPECT_TRUE(std::get<std::string>(whole).starts_with("Name:"));
}

TEST(ReadFile, RefusesWhatIsNotARegularFile) {
    const TempFolder folder;
    // A FIFO without a writer would block a plain open or read forever.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder");
    // The link itself is harmless to open, but its target never ends: the file type has to be
    // judged after following the link.
    std::filesystem::create_symlink("/dev/zero", folder / "zero-link");
    for (const std::filesystem::path& path : {folder / "fifo", std::filesystem::path("/dev/zero"),
                                              folder / "zero-link", folder / "folder"}) {
        SCOPED_TRACE(path);
        const auto preview = read_ssh_config(path, keepalive);
        ASSERT_FALSE(preview);
        const auto* io = std::get_if<SshConfigImportError::Io>(&preview.error().kind);
        // get_if gives null for another kind of error, so this must stop the test before `io` is
        // dereferenced.
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->error.kind, IoError::Kind::InvalidData);
        EXPECT_EQ(fmt_ssh_config_import_error(preview.error()), "I/O error: not a regular file");
    }
}

TEST(ReadFile, FollowsASymlinkToARegularFile) {
    const TempFolder folder;
    write_file(folder / "real", "Host web\n");
    std::filesystem::create_symlink(folder / "real", folder / "config");
    const auto preview = read_ssh_config(folder / "config", keepalive);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->profiles.size(), 1u);
}

TEST(ReadFile, AMissingFileIsTheSystemsError) {
    const TempFolder folder;
    const auto preview = read_ssh_config(folder / "absent", keepalive);
    ASSERT_FALSE(preview);
    const auto* io = std::get_if<SshConfigImportError::Io>(&preview.error().kind);
    ASSERT_NE(io, nullptr);
    // Failures of the operating system keep their error code, whereas refusals such as "not a
    // regular file" are InvalidData with a text of their own.
    EXPECT_EQ(io->error.kind, IoError::Kind::System);
    EXPECT_EQ(io->error.code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(fmt_ssh_config_import_error(preview.error()),
              "I/O error: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
    // A missing parent folder reads the same as a missing file, so a home without a .ssh folder
    // needs no separate case.
    EXPECT_EQ(read_error(folder / "absent" / "config"), read_error(folder / "absent"));
}

TEST(ReadFile, IncludeIsNeverFollowed) {
    const TempFolder folder;
    write_file(folder / "other.conf", "Host included\n  User evil\n");
    // One Include stands before any block with an absolute path, the other inside a block with a
    // relative one; both must stay unread.
    write_file(folder / "config", "Include " + (folder / "other.conf").string() +
                                      "\nHost web\n  Include other.conf\n");
    const auto preview = read_ssh_config(folder / "config", keepalive);
    ASSERT_TRUE(preview) << fmt_ssh_config_import_error(preview.error());
    ASSERT_EQ(preview->profiles.size(), 1u);
    EXPECT_EQ(preview->profiles[0].name, "web");
    // "root" is the default for a host without a User line.
    EXPECT_EQ(preview->profiles[0].username, "root");
    // Each Include line leaves its own note; equal notes are not merged.
    EXPECT_EQ(preview->skipped, (std::vector<std::string>{"include skipped", "include skipped"}));
}

TEST(ReadFile, TheSyntaxCheckComesBeforeTheLineReader) {
    // The line reader alone would import this host and note the port.
    const std::string text = "Host web\n  Port 22 23\n";
    EXPECT_TRUE(ssh_config_to_profiles(text, keepalive));
    const auto preview = import_ssh_config_bytes(text, keepalive);
    ASSERT_FALSE(preview);
    EXPECT_EQ(fmt_ssh_config_import_error(preview.error()),
              "I/O error: line 2: keyword port has extra arguments at end of line");
}

TEST(ReadFile, RefusesTextThatIsNotUtf8) {
    const TempFolder folder;
    // The offset in the message counts from zero: "Host web\n" is 9 bytes and "  User caf" another
    // 10, so the lone 0xE9 is byte 19.
    write_file(folder / "config", "Host web\n  User caf\xE9\n");
    EXPECT_EQ(read_error(folder / "config"),
              "I/O error: configuration is not valid UTF-8 (at byte 19)");
}

TEST(ReadFile, AnInvalidProfileFailsTheRead) {
    const TempFolder folder;
    // The second name is one character over the limit of 120. The good host before it is not
    // returned either: a read gives all profiles or an error.
    write_file(folder / "config", "Host good\nHost " + std::string(121, 'a') + "\n");
    EXPECT_EQ(read_error(folder / "config"), "I/O error: name is empty or too long");
}

TEST(ErrorText, EachKindHasItsText) {
    EXPECT_EQ(fmt_ssh_config_import_error(SshConfigImportError::too_large()),
              "configuration is too large");
    EXPECT_EQ(fmt_ssh_config_import_error(
                  SshConfigImportError::io(IoError::invalid_data("line 1: invalid quotes"))),
              "I/O error: line 1: invalid quotes");
    EXPECT_EQ(fmt_ssh_config_import_error(SshConfigImportError::io(
                  IoError::system(std::make_error_code(std::errc::permission_denied)))),
              "I/O error: Permission denied");
}

TEST(DefaultPath, IsTheConfigFileBelowTheHomeFolder) {
    EXPECT_EQ(default_ssh_config_path("/home/someone"),
              std::filesystem::path("/home/someone/.ssh/config"));
}

}  // namespace
}  // namespace talvik::ssh_config_import

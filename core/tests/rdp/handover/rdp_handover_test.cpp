/*
 * Checks how a host profile becomes an .rdp file and how that file is handed to a client program.
 * The first tests cover the text alone: messages, value checks and the lines of the file. Later
 * ones call launch_mstsc with a search path that holds small shell scripts as clients; a script
 * leaves its arguments, a copy of the file and a marker beside itself, and the test reads them
 * back. The fixture collects the clean-up jobs and runs them on demand, so the life of the file
 * and the reaping of the child can be checked step by step.
 */
#include "rdp/session/handover/rdp_handover.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rdp/session/certificates/rdp_known_certs.hpp"
#include "support/temp_folder.hpp"

namespace talvik::rdp {
namespace {

namespace fs = std::filesystem;
using model::HostProfile;
using model::RdpConfig;

// Binary mode keeps line ends as they are, which the comparisons need. A file that cannot be
// opened reads as an empty string.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line feed and yields no extra line after a final one, so a text of nine
    // terminated lines gives nine entries. A carriage return would stay in the line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A complete password profile in which the tests vary host and user. Its own rdp settings stay at
// their defaults; the settings under test are passed separately.
HostProfile profile_for(std::string host, std::string username = "alice") {
    HostProfile profile;
    profile.id = "h1";
    profile.name = "Desk";
    profile.host = std::move(host);
    profile.port = 3389;
    profile.username = std::move(username);
    profile.auth = model::AuthPassword{};
    profile.protocol = model::HostProtocol::rdp;
    profile.rdp = RdpConfig{};
    return profile;
}

TEST(MstscErrorMessage, TheThreeMessages) {
    // The texts are compared literally, so a change of wording has to be made here too.
    EXPECT_EQ(mstsc_error_message(MstscErrorKind::Unavailable), "系统 mstsc 不可用");
    EXPECT_EQ(mstsc_error_message(MstscErrorKind::UnsafeField), "mstsc 配置字段包含控制字符");
    EXPECT_EQ(mstsc_error_message(MstscErrorKind::TempFile), "无法生成 mstsc 临时文件");
}

// A string_view carries its own length, so a case can contain a NUL byte.
struct SafeCase {
    std::string_view text;
    bool safe;
};

TEST(RdpValueIsSafe, EmptyControlsAndQuotesAreRefused) {
    // The NUL case gives its length of 3 explicitly, since a plain literal would end at the NUL
    // and read as "a". The bytes C2 80 and C2 9F are U+0080 and U+009F in UTF-8, the first and
    // last C1 controls.
    const SafeCase table[] = {
        {"desk.example", true},
        {"fe80::1", true},
        {"[fe80::1]", true},
        {"CORP\\alice", true},
        {"d\xC3\xA9sk", true},
        {"a b", true},
        {"'", true},
        {"", false},
        {"a\nb", false},
        {"a\rb", false},
        {"a\tb", false},
        {std::string_view("a\0b", 3), false},
        {"\x1F", false},
        {"a\x7F", false},
        {"a\xC2\x80", false},
        {"a\xC2\x9F", false},
        {"a\"b", false},
        {"\"", false},
    };
    for (const SafeCase& c : table) {
        EXPECT_EQ(rdp_value_is_safe(c.text), c.safe) << c.text;
    }
    // U+00A0 is the first character after the C1 controls.
    EXPECT_TRUE(rdp_value_is_safe("a\xC2\xA0"));
}

TEST(RdpFileText, NineLinesMatchTheFixture) {
    HostProfile profile = profile_for("desk.example");
    RdpConfig rdp;
    rdp.domain = "CORP";
    rdp.width = 1920;
    rdp.height = 1080;
    const auto text = rdp_file_text(profile, rdp);
    ASSERT_TRUE(text);
    // Compares the whole text, so the order of the lines and their line ends count as well as the
    // values.
    EXPECT_EQ(*text, read_file(fs::path(TALVIK_TEST_DATA) / "desk_corp_alice.rdp"));
}

TEST(RdpFileText, ValuesOfTheLines) {
    RdpConfig rdp;
    // Only the width is set: it appears in the file unchanged, while the height falls back to 800.
    rdp.width = 100;
    rdp.clipboard_enabled = false;
    const auto text = rdp_file_text(profile_for("[fe80::1]"), rdp);
    ASSERT_TRUE(text);
    const std::vector<std::string> lines = lines_of(*text);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "full address:s:[fe80::1]:3389");
    EXPECT_EQ(lines[1], "username:s:alice");
    EXPECT_EQ(lines[4], "desktopwidth:i:100");
    EXPECT_EQ(lines[5], "desktopheight:i:800");
    EXPECT_EQ(lines[7], "redirectclipboard:i:0");
    EXPECT_TRUE(text->ends_with("use multimon:i:0\n"));
    EXPECT_EQ(text->find('\r'), std::string::npos);
}

TEST(RdpFileText, BareIpv6AddressGoesInBracketsSoThePortIsUnambiguous) {
    // Without brackets "::1:3389" could itself be read as an address. A host already in brackets
    // must not get a second pair, and names and IPv4 addresses stay bare.
    const struct {
        std::string host;
        std::string line;
    } table[] = {
        {"fe80::1", "full address:s:[fe80::1]:3389"},
        {"::1", "full address:s:[::1]:3389"},
        {"[fe80::1]", "full address:s:[fe80::1]:3389"},
        {"10.0.0.1", "full address:s:10.0.0.1:3389"},
        {"desk", "full address:s:desk:3389"},
    };
    for (const auto& c : table) {
        const auto text = rdp_file_text(profile_for(c.host), RdpConfig{});
        ASSERT_TRUE(text) << c.host;
        EXPECT_EQ(lines_of(*text).at(0), c.line);
    }
}

TEST(RdpFileText, UnsafeValuesAreRefused) {
    RdpConfig with_domain;
    with_domain.domain = "CO\"RP";
    // A domain that is set but empty is refused, whereas settings without a domain are accepted in
    // the tests above.
    RdpConfig empty_domain;
    empty_domain.domain = "";
    const struct {
        HostProfile profile;
        RdpConfig rdp;
    } table[] = {
        {profile_for("desk", ""), RdpConfig{}},
        {profile_for("desk", "al\nice"), RdpConfig{}},
        {profile_for("desk", "al\tice"), RdpConfig{}},
        {profile_for("desk", "al\x7F"), RdpConfig{}},
        {profile_for("desk", "al\"ice"), RdpConfig{}},
        {profile_for("de\rsk"), RdpConfig{}},
        {profile_for(""), RdpConfig{}},
        {profile_for("desk"), with_domain},
        {profile_for("desk"), empty_domain},
    };
    for (const auto& c : table) {
        const auto text = rdp_file_text(c.profile, c.rdp);
        ASSERT_FALSE(text) << c.profile.host << " " << c.profile.username;
        EXPECT_EQ(text.error().kind, MstscErrorKind::UnsafeField);
    }
}

// A stand-in for the system's client: it records its arguments, copies the file it was given
// (the argument that ends in ".rdp") with its mode, and leaves a marker when done.
void write_stand_in(const fs::path& program) {
    std::ofstream out(program);
    // The output names are built from the script's own name, so two clients in one folder do not
    // overwrite each other's records. The marker is written last; once it exists, the other
    // records are complete.
    out << "#!/bin/sh\n"
           "out=\"$(dirname \"$0\")/$(basename \"$0\")\"\n"
           "printf '%s\\n' \"$@\" > \"$out.args\"\n"
           "for arg; do case \"$arg\" in *.rdp) file=\"$arg\";; esac; done\n"
           "cp \"$file\" \"$out.copy\"\n"
           "stat -c %a \"$file\" > \"$out.mode\"\n"
           "ls /proc/self/fd > \"$out.fds\"\n"
           ": > \"$out.done\"\n";
    // Closed before anything runs it: the text must be on disk, and Linux refuses to execute a
    // file that is open for writing.
    out.close();
    fs::permissions(program, fs::perms::owner_all);
}

// Waits for something the stand-in does on its own; the bound only keeps a broken run from
// hanging.
bool eventually(const std::function<bool()>& condition) {
    // 3000 rounds of 10 ms make about 30 seconds at most.
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

bool no_child_left() {
    // With WNOHANG a child that is still running gives 0 and an ended one its pid; the error
    // ECHILD means there is no child at all. True therefore shows that the launched client has
    // ended and been reaped.
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

class HandOverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(bin_);
        fs::create_directory(temp_);
        // The search path is this one folder, so clients installed on the machine are not found.
        options_.search_path = bin_.string();
        options_.temp_folder = temp_;
        // With no delay launch_mstsc does not wait to see the client end, so tests wait for the
        // marker themselves. Tests about an early end raise this value.
        options_.cleanup_delay = std::chrono::milliseconds(0);
        // Keeps the job instead of running it, so the test decides when the file is removed.
        options_.start_cleanup = [this](std::function<void()> job) {
            cleanups_.push_back(std::move(job));
        };
    }

    void run_cleanups() {
        // Runs each job once; clearing the list keeps a second call from repeating them.
        for (auto& job : cleanups_) job();
        cleanups_.clear();
    }

    // The order of the names is whatever the directory yields, so use it for emptiness or sort the
    // result first.
    std::vector<std::string> folder_names(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Declared before bin_ and temp_ because both are initialised from it.
    talvik::testing::TempFolder folder_{"talvik-rdp-handover-"};
    fs::path bin_ = folder_ / "bin";
    fs::path temp_ = folder_ / "tmp";
    HandOverOptions options_;
    std::vector<std::function<void()>> cleanups_;
};

// The client is a program of its own: a descriptor this process left inheritable (FreeRDP's
// and the toolkits' own are not all close-on-exec) must not reach it.
TEST_F(HandOverTest, TheClientInheritsNoDescriptorOfOurs) {
    write_stand_in(bin_ / "xfreerdp");
    // Opened without O_CLOEXEC on purpose, so the descriptor would pass through exec if nothing
    // stopped it.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which the client has anyway and which would make
    // the check meaningless.
    ASSERT_GE(inheritable, 3);
    const auto launched = launch_mstsc(profile_for("desk.example"), RdpConfig{}, options_);
    ::close(inheritable);
    ASSERT_TRUE(launched) << launched.error().system_error.message();
    ASSERT_TRUE(eventually([&] { return fs::exists(bin_ / "xfreerdp.done"); }));
    // ls lists its own standard streams and the folder it reads.
    for (const std::string& fd : lines_of(read_file(bin_ / "xfreerdp.fds"))) {
        EXPECT_NE(fd, std::to_string(inheritable));
    }
    run_cleanups();
}

TEST_F(HandOverTest, RemminaIsPreferredAndGetsTheFileWithDashC) {
    write_stand_in(bin_ / "remmina");
    write_stand_in(bin_ / "xfreerdp");
    // The same values as in the fixture file, against which the client's copy is compared below.
    RdpConfig rdp;
    rdp.domain = "CORP";
    rdp.width = 1920;
    rdp.height = 1080;
    const auto launched = launch_mstsc(profile_for("desk.example"), rdp, options_);
    ASSERT_TRUE(launched) << launched.error().system_error.message();
    const fs::path file = *launched;
    EXPECT_EQ(file.parent_path(), temp_);
    const std::string name = file.filename().string();
    EXPECT_TRUE(name.starts_with("talvik-rdp-") && name.ends_with(".rdp")) << name;
    // Cuts out the part between the prefix of 11 characters and the 4 of ".rdp"; it must consist
    // of digits only.
    const std::string nanos = name.substr(11, name.size() - 11 - 4);
    EXPECT_FALSE(nanos.empty());
    EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos) << nanos;

    ASSERT_TRUE(eventually([&] { return fs::exists(bin_ / "remmina.done"); }));
    EXPECT_EQ(lines_of(read_file(bin_ / "remmina.args")),
              (std::vector<std::string>{"-c", file.string()}));
    EXPECT_EQ(read_file(bin_ / "remmina.copy"),
              read_file(fs::path(TALVIK_TEST_DATA) / "desk_corp_alice.rdp"));
    // The file must be readable and writable by its owner alone while the client uses it.
    EXPECT_EQ(read_file(bin_ / "remmina.mode"), "600\n");
    EXPECT_FALSE(fs::exists(bin_ / "xfreerdp.args"));

    // Until the clean-up has run the file stays for the client to read.
    EXPECT_TRUE(fs::exists(file));
    ASSERT_EQ(cleanups_.size(), 1u);
    // The job both deletes the file and reaps the client, as the next two checks show.
    run_cleanups();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(no_child_left());
}

TEST_F(HandOverTest, XfreerdpGetsTheFileAndItsOwnFirstUseTrustWithoutAPin) {
    write_stand_in(bin_ / "xfreerdp");
    const auto launched = launch_mstsc(profile_for("fe80::1"), RdpConfig{}, options_);
    ASSERT_TRUE(launched);
    ASSERT_TRUE(eventually([&] { return fs::exists(bin_ / "xfreerdp.done"); }));
    // Without a pinned certificate the client is told to trust on first use and to deny a
    // certificate that changes later.
    EXPECT_EQ(lines_of(read_file(bin_ / "xfreerdp.args")),
              (std::vector<std::string>{launched->string(), "/cert:tofu,deny"}));
    const std::vector<std::string> lines = lines_of(read_file(bin_ / "xfreerdp.copy"));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "full address:s:[fe80::1]:3389");
    run_cleanups();
    EXPECT_FALSE(fs::exists(*launched));
    EXPECT_TRUE(no_child_left());
}

TEST_F(HandOverTest, HostThatIsNoNameOrAddressWritesNothingAndStartsNothing) {
    write_stand_in(bin_ / "xfreerdp");
    // A Unix socket, an inherited descriptor, an option, and texts that are no host at all.
    for (const std::string host : {"/tmp/x", "|3", "-v", "[", "de sk", "desk:3390", "fe80::1%eth0",
                                   "..", "desk/x", "[/tmp/x]"}) {
        // None of these hosts contains a quote or a control character, so they pass the general
        // value check and are caught by a stricter one for hosts. The error kind is the same for
        // both.
        const auto launched = launch_mstsc(profile_for(host), RdpConfig{}, options_);
        ASSERT_FALSE(launched) << host;
        EXPECT_EQ(launched.error().kind, MstscErrorKind::UnsafeField) << host;
        EXPECT_EQ(mstsc_error_message(launched.error().kind), "mstsc 配置字段包含控制字符");
    }
    // The host is checked before the file is created and the client started, so there is nothing
    // to clean up.
    EXPECT_TRUE(folder_names(temp_).empty());
    EXPECT_TRUE(cleanups_.empty());
    EXPECT_FALSE(fs::exists(bin_ / "xfreerdp.args"));
    EXPECT_TRUE(no_child_left());
}

TEST_F(HandOverTest, PinnedCertificateIsTheOnlyOneXfreerdpAccepts) {
    write_stand_in(bin_ / "xfreerdp");
    // The folder "pins" does not exist yet; saving has to create it.
    options_.known_certs_path = folder_ / "pins" / "rdp_known_certs.json";
    // The SHA-256 digest of "abc".
    ASSERT_TRUE(save_known_certs(options_.known_certs_path, "desk", 3389,
                                 "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0"));
    // The pin was saved for "desk", so finding it here requires that brackets and letter case are
    // ignored.
    const auto launched = launch_mstsc(profile_for("[DESK]"), RdpConfig{}, options_);
    ASSERT_TRUE(launched);
    ASSERT_TRUE(eventually([&] { return fs::exists(bin_ / "xfreerdp.done"); }));
    // The pin is stored in base64 but passed as lower-case hex pairs joined by colons, and deny
    // rules out other certificates.
    EXPECT_EQ(lines_of(read_file(bin_ / "xfreerdp.args")),
              (std::vector<std::string>{
                  launched->string(),
                  "/cert:deny,fingerprint:sha256:ba:78:16:bf:8f:01:cf:ea:41:41:40:de:5d:ae:22:23:"
                  "b0:03:61:a3:96:17:7a:9c:b4:10:ff:61:f2:00:15:ad"}));
    run_cleanups();
}

TEST_F(HandOverTest, ClientThatFailsWhileTheFileLivesIsReported) {
    const fs::path failing = bin_ / "xfreerdp";
    // The temporary stream closes at the end of the statement, before the file is made executable
    // and run.
    std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
    fs::permissions(failing, fs::perms::owner_all);
    // launch_mstsc watches the client during this time, so the exit status 3 is noticed and turned
    // into an error.
    options_.cleanup_delay = std::chrono::milliseconds(2000);
    const auto launched = launch_mstsc(profile_for("desk"), RdpConfig{}, options_);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().kind, MstscErrorKind::Unavailable);
    EXPECT_TRUE(folder_names(temp_).empty());
    // The file is already gone and the child reaped, so no job is scheduled.
    EXPECT_TRUE(cleanups_.empty());
    EXPECT_TRUE(no_child_left());
}

TEST_F(HandOverTest, ClientThatEndsWellWhileTheFileLivesIsASuccess) {
    write_stand_in(bin_ / "xfreerdp");
    options_.cleanup_delay = std::chrono::milliseconds(2000);
    const auto launched = launch_mstsc(profile_for("desk"), RdpConfig{}, options_);
    ASSERT_TRUE(launched);
    // Checked without waiting: the client ended within the delay, and launch_mstsc returned only
    // after that.
    EXPECT_TRUE(fs::exists(bin_ / "xfreerdp.done"));
    // A successful early end does not remove the file; that is still left to the clean-up job.
    ASSERT_EQ(cleanups_.size(), 1u);
    run_cleanups();
    EXPECT_FALSE(fs::exists(*launched));
    EXPECT_TRUE(no_child_left());
}

TEST_F(HandOverTest, NoClientIsUnavailableAndLeavesNoFile) {
    // Not executable: not a client.
    std::ofstream(bin_ / "xfreerdp") << "#!/bin/sh\n";
    const auto launched = launch_mstsc(profile_for("desk"), RdpConfig{}, options_);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().kind, MstscErrorKind::Unavailable);
    EXPECT_EQ(mstsc_error_message(launched.error().kind), "系统 mstsc 不可用");
    // Nothing may be left in the temporary folder when there is no client to read the file.
    EXPECT_TRUE(folder_names(temp_).empty());
    EXPECT_TRUE(cleanups_.empty());
}

TEST_F(HandOverTest, ClientThatCannotBeStartedIsUnavailableAndTheFileGoesAtOnce) {
    // Found on the path, but exec fails: its interpreter does not exist.
    const fs::path broken = bin_ / "xfreerdp";
    std::ofstream(broken) << "#!/nonexistent/interpreter\n";
    fs::permissions(broken, fs::perms::owner_all);
    const auto launched = launch_mstsc(profile_for("desk"), RdpConfig{}, options_);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().kind, MstscErrorKind::Unavailable);
    // The reason why exec failed has to reach the caller, not just the kind of error.
    EXPECT_TRUE(launched.error().system_error);
    EXPECT_TRUE(folder_names(temp_).empty());
    EXPECT_TRUE(cleanups_.empty());
    // Even a client that could not be executed must not leave a zombie process behind.
    EXPECT_TRUE(no_child_left());
}

TEST_F(HandOverTest, UnsafeFieldStartsNothingAndWritesNothing) {
    write_stand_in(bin_ / "xfreerdp");
    RdpConfig rdp;
    // Written as it is, the line feed would end the domain line and start a further line in the
    // .rdp file.
    rdp.domain = "CO\nRP";
    const auto launched = launch_mstsc(profile_for("desk"), rdp, options_);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().kind, MstscErrorKind::UnsafeField);
    EXPECT_TRUE(folder_names(temp_).empty());
    EXPECT_TRUE(cleanups_.empty());
    EXPECT_TRUE(no_child_left());
    EXPECT_FALSE(fs::exists(bin_ / "xfreerdp.args"));
}

TEST_F(HandOverTest, TemporaryFolderThatIsMissingIsTempFile) {
    write_stand_in(bin_ / "xfreerdp");
    options_.temp_folder = folder_ / "missing";
    const auto launched = launch_mstsc(profile_for("desk"), RdpConfig{}, options_);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().kind, MstscErrorKind::TempFile);
    // The system's reason is passed on along with the kind, so a missing folder can be told from
    // other causes.
    EXPECT_EQ(launched.error().system_error, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(no_child_left());
}

TEST_F(HandOverTest, DefaultCleanupThreadRemovesTheFileAndReapsTheClient) {
    write_stand_in(bin_ / "xfreerdp");
    // Keeps the default clean-up instead of the fixture's collecting one, so the real background
    // removal is tested.
    HandOverOptions options = default_hand_over_options();
    EXPECT_EQ(options.cleanup_delay, std::chrono::milliseconds(2000));
    options.search_path = bin_.string();
    options.temp_folder = temp_;
    // Shortened only after the default of 2000 ms has been checked, to keep the test quick.
    options.cleanup_delay = std::chrono::milliseconds(50);
    const auto launched = launch_mstsc(profile_for("desk"), RdpConfig{}, options);
    ASSERT_TRUE(launched);
    // The clean-up runs on its own, so both the removal and the reaping have to be waited for.
    EXPECT_TRUE(eventually([&] { return !fs::exists(*launched); }));
    EXPECT_TRUE(eventually(no_child_left));
}

TEST(FindRdpClient, SearchesEveryFolderOfThePathInOrder) {
    talvik::testing::TempFolder folder("talvik-rdp-path-");
    const fs::path first = folder / "first";
    const fs::path second = folder / "second";
    fs::create_directory(first);
    fs::create_directory(second);
    write_stand_in(first / "xfreerdp");
    // Placed in the second folder, so that the preference for remmina and the order of the path
    // disagree.
    write_stand_in(second / "remmina");
    // remmina anywhere on the path wins over xfreerdp earlier on it.
    const auto client = find_rdp_client(first.string() + "::" + second.string(), "/tmp/x.rdp");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->program, second / "remmina");
    EXPECT_EQ(client->name, "remmina");
    // Only the argument list is built here; the .rdp file itself does not have to exist.
    EXPECT_EQ(client->arguments, (std::vector<std::string>{"-c", "/tmp/x.rdp"}));
    EXPECT_FALSE(find_rdp_client((folder / "none").string(), "/tmp/x.rdp"));
    // A folder named like the client is no client.
    fs::create_directory(folder / "third");
    fs::create_directory(folder / "third" / "xfreerdp");
    // A folder normally has execute permission too, so testing that permission alone would accept
    // it.
    EXPECT_FALSE(find_rdp_client((folder / "third").string(), "/tmp/x.rdp"));
}

}  // namespace
}  // namespace talvik::rdp

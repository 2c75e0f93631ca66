/*
 * Drives the pin store through real files in a temporary folder: looking up a host's fingerprint,
 * saving a new one, and the check and trust calls that start from a certificate. A lookup answers
 * not pinned, matches or changed; a save adds an entry but refuses to replace one that differs.
 * Both work under a lock file beside the pin file, and a damaged or unreadable pin file comes back
 * as an error, not as an empty list. The configuration folder does not exist when a store test
 * starts, so tests that plant a file there create it first. The last tests cover host
 * normalisation and the default path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "certificate_fixture.hpp"
#include "rdp/session/certificates/rdp_known_certs.hpp"
#include "support/child_check.hpp"
#include "support/temp_folder.hpp"

namespace talvik::rdp {
namespace {

namespace fs = std::filesystem;
using Kind = KnownCertError::Kind;

// Both values also stand in the two-pins fixture, which is compared with a file saved from them,
// so a change here needs the same change there.
constexpr std::string_view fp_a = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
constexpr std::string_view fp_b = "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0";

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The stream closes on return, so the store finds the complete text when it opens the file next.
void write_file(const fs::path& file, std::string_view content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

// Directory iteration has no fixed order; sorting lets a test compare with a literal list. Lock
// files, links and folders are listed too, which is how leftovers are noticed.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class KnownCertStoreTest : public ::testing::Test {
  protected:
    // Declared before pins_, whose initialiser builds on this folder; members are initialised in
    // order of declaration.
    talvik::testing::TempFolder folder_{"talvik-rdp-pins-"};
    // A folder that does not exist yet, as on a first start.
    fs::path pins_ = folder_ / ".config" / "talvik" / "rdp_known_certs.json";

    // A failed lookup is recorded as a test failure before NotPinned is returned, so a test that
    // expects NotPinned cannot pass by way of an error.
    CertPinStatus status_of(std::string_view host, std::uint16_t port, std::string_view fp) {
        const auto lookup = lookup_known_cert(pins_, host, port, fp);
        EXPECT_TRUE(lookup);
        return lookup ? lookup->status : CertPinStatus::NotPinned;
    }
};

// Even a lookup writes to disk, because the lock needs a folder to live in. The pin file itself
// appears only with the first save, so its absence is a normal state and not an error.
TEST_F(KnownCertStoreTest, FirstLookupMakesFolderAndLockButNoPinFile) {
    const auto lookup = lookup_known_cert(pins_, "desk", 3389, fp_a);
    ASSERT_TRUE(lookup);
    EXPECT_EQ(*lookup,
              (KnownCertLookup{std::string(fp_a), std::nullopt, CertPinStatus::NotPinned}));
    EXPECT_EQ(names_in(pins_.parent_path()), std::vector<std::string>{"rdp_known_certs.lock"});
}

// The hosts go in with brackets and capitals, while the fixture holds fe80::1 and
// server.example.com, so equality also proves that hosts are normalised before they are written.
// The one time passed in fills both first_seen and last_seen.
TEST_F(KnownCertStoreTest, SavedPinsMatchTheFixtureByteForByte) {
    ASSERT_TRUE(save_known_certs(pins_, "[FE80::1]", 3389, fp_a, "2024-05-06T07:08:09.250+00:00"));
    ASSERT_TRUE(
        save_known_certs(pins_, "Server.Example.COM", 3390, fp_b, "2024-05-06T07:08:10+00:00"));
    EXPECT_EQ(read_file(pins_),
              read_file(fs::path(TALVIK_TEST_DATA) / "rdp_known_certs_two_pins.json"));
    // Lock and pin file only: no temporary file is left behind.
    EXPECT_EQ(names_in(pins_.parent_path()),
              (std::vector<std::string>{"rdp_known_certs.json", "rdp_known_certs.lock"}));
    struct stat status {};
    ASSERT_EQ(::stat(pins_.c_str(), &status), 0);
    // The mask drops the file type and special bits; 0600 leaves reading and writing to the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Brackets and capitals do not make a different host, but another port makes a different server:
// the pin for 3389 says nothing about 3390.
TEST_F(KnownCertStoreTest, LookupClassifiesByNormalisedHostAndPort) {
    ASSERT_TRUE(save_known_certs(pins_, "[FE80::1]", 3389, fp_a));
    EXPECT_EQ(status_of("fe80::1", 3389, fp_a), CertPinStatus::Matches);
    EXPECT_EQ(status_of("[Fe80::1]", 3389, fp_a), CertPinStatus::Matches);
    EXPECT_EQ(status_of("fe80::1", 3390, fp_a), CertPinStatus::NotPinned);
    // A changed result carries both fingerprints, the presented one first and the pinned one
    // second, so the caller can show them side by side.
    const auto changed = lookup_known_cert(pins_, "FE80::1", 3389, fp_b);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed,
              (KnownCertLookup{std::string(fp_b), std::string(fp_a), CertPinStatus::Changed}));
}

TEST_F(KnownCertStoreTest, FirstSeenIsNowAndLastSeenTheSame) {
    ASSERT_TRUE(save_known_certs(pins_, "desk", 3389, fp_a));
    const auto file = parse_known_cert_file(read_file(pins_));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->entries.size(), 1u);
    const KnownCertEntry& entry = file->entries[0];
    EXPECT_EQ(entry.first_seen, entry.last_seen);
    EXPECT_TRUE(entry.first_seen.ends_with("+00:00")) << entry.first_seen;
    // Text order equals time order here because the year comes first at a fixed width, so a date
    // in 2024 or later sorts after this prefix.
    EXPECT_GE(entry.first_seen, "2024-");
}

// DESK normalises to desk, so the second save finds the pin from the first. It succeeds without
// storing t1, which means that success does not imply a write and that last_seen stays at t0. A
// different fingerprint fails and leaves the file as it was.
TEST_F(KnownCertStoreTest, ExistingPinIsNeverReplaced) {
    ASSERT_TRUE(save_known_certs(pins_, "desk", 3389, fp_a, "t0"));
    const std::string before = read_file(pins_);
    // The same pin again writes nothing.
    ASSERT_TRUE(save_known_certs(pins_, "DESK", 3389, fp_a, "t1"));
    EXPECT_EQ(read_file(pins_), before);
    const auto refused = save_known_certs(pins_, "desk", 3389, fp_b, "t2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::PinMismatch);
    EXPECT_EQ(read_file(pins_), before);
}

// The host asked for is lower-cased but stored hosts are not, so an entry written with capitals is
// found by neither spelling. Of two entries for the same host and port the first counts: asking
// with the second one's fingerprint gives Changed, not Matches.
TEST_F(KnownCertStoreTest, HandWrittenEntriesCountAsTheyStandAndTheFirstDecides) {
    fs::create_directories(pins_.parent_path());
    write_file(pins_, R"({"schema_version": 9, "entries": [
        {"host": "Server.Example.COM", "port": 3389, "fingerprint_sha256": "SHA256:upper",
         "first_seen": "x", "last_seen": "y"},
        {"host": "desk", "port": 3389, "fingerprint_sha256": "SHA256:first",
         "first_seen": "x", "last_seen": "y"},
        {"host": "desk", "port": 3389, "fingerprint_sha256": "SHA256:second",
         "first_seen": "x", "last_seen": "y"}]})");
    EXPECT_EQ(status_of("Server.Example.COM", 3389, "SHA256:upper"), CertPinStatus::NotPinned);
    EXPECT_EQ(status_of("server.example.com", 3389, "SHA256:upper"), CertPinStatus::NotPinned);
    EXPECT_EQ(status_of("desk", 3389, "SHA256:first"), CertPinStatus::Matches);
    EXPECT_EQ(status_of("desk", 3389, "SHA256:second"), CertPinStatus::Changed);

    // A rewrite keeps the schema version and every entry as read.
    ASSERT_TRUE(save_known_certs(pins_, "new", 1, fp_a, "t"));
    const auto file = parse_known_cert_file(read_file(pins_));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->schema_version, 9u);
    ASSERT_EQ(file->entries.size(), 4u);
    EXPECT_EQ(file->entries[0].host, "Server.Example.COM");
    EXPECT_EQ(file->entries[0].last_seen, "y");
    // A new pin goes to the end, at index 3 behind the three entries read, so it cannot take
    // precedence over an earlier one.
    EXPECT_EQ(file->entries[3], (KnownCertEntry{"new", 1, std::string(fp_a), "t", "t"}));
}

// The repeated entries member is what makes this text corrupt. The first lookup renames the file
// and reports where it went; the next finds no file and answers as on a first start. The caller
// therefore hears of the loss once and has to act on that first error.
TEST_F(KnownCertStoreTest, CorruptFileIsMovedAsideOnceAndThenNotPinned) {
    fs::create_directories(pins_.parent_path());
    const std::string broken = R"({"schema_version": 1, "entries": [], "entries": []})";
    write_file(pins_, broken);
    const auto lookup = lookup_known_cert(pins_, "desk", 3389, fp_a);
    ASSERT_FALSE(lookup);
    const KnownCertError& error = lookup.error();
    EXPECT_EQ(error.kind, Kind::Corrupt);
    EXPECT_FALSE(error.detail.empty());
    const std::string backup_name = error.backup_path.filename().string();
    EXPECT_TRUE(backup_name.starts_with("rdp_known_certs.corrupt.")) << backup_name;
    const std::string millis = backup_name.substr(std::string("rdp_known_certs.corrupt.").size());
    // Checked separately because all_of is true for an empty range, so a name ending at the dot
    // would otherwise pass.
    EXPECT_FALSE(millis.empty());
    EXPECT_TRUE(std::all_of(millis.begin(), millis.end(), ::isdigit)) << millis;
    EXPECT_EQ(read_file(error.backup_path), broken);
    EXPECT_FALSE(fs::exists(pins_));
    EXPECT_EQ(status_of("desk", 3389, fp_a), CertPinStatus::NotPinned);
}

// The save stops once the file is moved aside and does not go on to write the new pin, so the
// caller learns of the lost pins first. The old text stays in the backup.
TEST_F(KnownCertStoreTest, SaveOverCorruptFileFailsAndKeepsTheBackup) {
    fs::create_directories(pins_.parent_path());
    write_file(pins_, "not json");
    const auto saved = save_known_certs(pins_, "desk", 3389, fp_a);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, Kind::Corrupt);
    EXPECT_EQ(read_file(saved.error().backup_path), "not json");
    EXPECT_FALSE(fs::exists(pins_));
}

// A pin file that is there but cannot be read must not pass for "no pins": the session would
// ask about a pinned host as if it were new, and a save would replace the file.
TEST_F(KnownCertStoreTest, UnreadablePinFileIsAnIoErrorNotAnEmptyList) {
    fs::create_directories(pins_.parent_path());
    const fs::path loop = pins_.parent_path() / "loop";
    // A link to itself makes opening fail with the same error for every user, root included, whom
    // missing read permission would not stop.
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    ASSERT_EQ(::symlink(loop.c_str(), pins_.c_str()), 0);
    const auto looped = lookup_known_cert(pins_, "desk", 3389, fp_a);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().kind, Kind::Io);
    EXPECT_EQ(looped.error().io, std::errc::too_many_symbolic_link_levels);
    fs::remove(pins_);

    // A folder in place of the file: opening works, reading does not.
    fs::create_directory(pins_);
    const auto folder_lookup = lookup_known_cert(pins_, "desk", 3389, fp_a);
    ASSERT_FALSE(folder_lookup);
    EXPECT_EQ(folder_lookup.error().kind, Kind::Io);
    const auto saved = save_known_certs(pins_, "desk", 3389, fp_a);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, Kind::Io);
    EXPECT_TRUE(fs::is_directory(pins_));
    // Unlike corrupt content, a read error moves nothing aside: the folder keeps its name, and
    // neither a backup nor a temporary file appears beside it.
    EXPECT_EQ(names_in(pins_.parent_path()),
              (std::vector<std::string>{"loop", "rdp_known_certs.json", "rdp_known_certs.lock"}));
}

// A pipe would hold open() for ever (and the lock with it), a device would be read for ever.
TEST_F(KnownCertStoreTest, PipesAndDevicesInPlaceOfThePinFileFailAtOnce) {
    fs::create_directories(pins_.parent_path());
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "device" : "pipe");
        // Does nothing in the first round; in the second it clears away the pipe so that the link
        // can take its name.
        fs::remove(pins_);
        if (device) {
            fs::create_symlink("/dev/zero", pins_);
        } else {
            ASSERT_EQ(::mkfifo(pins_.c_str(), 0600), 0);
        }
        // The store is called in a child process because a blocking open or an endless read would
        // otherwise hang the test program itself. The text set in the lambda comes back in the
        // outcome, where both messages are compared.
        const auto outcome = talvik::testing::run_checked_child([&](std::string& text) {
            const auto lookup = lookup_known_cert(pins_, "desk", 3389, fp_a);
            const auto saved = save_known_certs(pins_, "desk", 3389, fp_a);
            // Both results must have failed before their errors are read, so an unexpected success
            // leaves here.
            if (lookup || saved) return false;
            text = lookup.error().io.message() + "; " + saved.error().io.message();
            return lookup.error().kind == Kind::Io && saved.error().kind == Kind::Io;
        });
        EXPECT_TRUE(outcome.passed) << outcome.text;
        EXPECT_EQ(outcome.text, "not a regular file; not a regular file");
    }
}

TEST_F(KnownCertStoreTest, APinFileOverItsLimitIsRefusedAndLeftInPlace) {
    fs::create_directories(pins_.parent_path());
    std::string text = R"({"schema_version":1,"entries":[]})";
    // White space after the JSON value is allowed, so padding makes a valid file of exactly the
    // limit. The single space added later is then the only reason for the refusal.
    text.resize(max_known_certs_file_bytes, ' ');
    write_file(pins_, text);
    EXPECT_EQ(status_of("desk", 3389, fp_a), CertPinStatus::NotPinned);

    write_file(pins_, text + " ");
    const auto lookup = lookup_known_cert(pins_, "desk", 3389, fp_a);
    ASSERT_FALSE(lookup);
    // Too large counts as Io, not Corrupt, because Corrupt would rename a file whose content was
    // never judged.
    EXPECT_EQ(lookup.error().kind, Kind::Io);
    EXPECT_EQ(lookup.error().io, files::FileError::too_large);
    EXPECT_EQ(fs::file_size(pins_), max_known_certs_file_bytes + 1);
    EXPECT_EQ(names_in(pins_.parent_path()),
              (std::vector<std::string>{"rdp_known_certs.json", "rdp_known_certs.lock"}));
}

// A pin file kept elsewhere behind a link is changed there: the link stays, the lock sits beside
// the real file, and two links to it share that one lock.
TEST_F(KnownCertStoreTest, LinksAreWrittenThroughAndLockedBesideTheirTarget) {
    const fs::path elsewhere = folder_ / "dotfiles";
    fs::create_directories(elsewhere);
    fs::create_directories(pins_.parent_path());
    // The target does not exist yet, so the first save meets a dangling link and has to create the
    // file where the link points.
    fs::create_symlink(elsewhere / "pins.json", pins_);
    const fs::path second_link = folder_ / "second.json";
    // A relative target counts from the link's own folder, so this resolves to the same pins.json
    // as the absolute link above.
    fs::create_symlink("dotfiles/pins.json", second_link);

    ASSERT_TRUE(save_known_certs(pins_, "desk", 3389, fp_a));
    ASSERT_TRUE(save_known_certs(second_link, "other", 3389, fp_b));
    EXPECT_TRUE(fs::is_symlink(pins_));
    EXPECT_TRUE(fs::is_symlink(second_link));
    EXPECT_EQ(status_of("desk", 3389, fp_a), CertPinStatus::Matches);
    EXPECT_EQ(status_of("other", 3389, fp_b), CertPinStatus::Matches);
    // The lock takes its name from the target: pins.json gives pins.lock. Locks named after the
    // links would differ, and two writers could then change the one file at the same time.
    EXPECT_EQ(names_in(elsewhere), (std::vector<std::string>{"pins.json", "pins.lock"}));
    EXPECT_EQ(names_in(pins_.parent_path()), std::vector<std::string>{"rdp_known_certs.json"});
}

TEST_F(KnownCertStoreTest, ALockNeverGivenBackCostsABoundedWait) {
    fs::create_directories(pins_.parent_path());
    const fs::path lock = pins_.parent_path() / "rdp_known_certs.lock";
    // flock belongs to the open file description, so the store's own open of this file conflicts
    // with the holder even inside one process; no second process is needed.
    const int holder = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // The result is kept and the lock given back before the assertions, since a failing ASSERT
    // returns at once and would leave the descriptor open.
    const auto lookup = lookup_known_cert(pins_, "desk", 3389, fp_a);
    ::close(holder);
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error().kind, Kind::Lock);
    EXPECT_EQ(lookup.error().io, files::FileError::lock_timeout);
}

// A bare file name has an empty parent path. The store must refuse it and not fall back to the
// working directory for its folder and lock.
TEST_F(KnownCertStoreTest, PathWithoutFolderIsMissingParent) {
    const auto lookup = lookup_known_cert("rdp_known_certs.json", "desk", 3389, fp_a);
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error().kind, Kind::Io);
    EXPECT_EQ(lookup.error().detail, "missing parent");
    EXPECT_EQ(lookup.error().io, std::errc::invalid_argument);
}

TEST_F(KnownCertStoreTest, FolderThatCannotBeMadeIsIo) {
    // A regular file stands where the folder should be, so creating the folder fails whatever
    // rights the user has.
    write_file(folder_ / "blocker", "x");
    const auto lookup =
        lookup_known_cert(folder_ / "blocker" / "rdp_known_certs.json", "desk", 3389, fp_a);
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error().kind, Kind::Io);
}

// A save reads the list, adds one entry and writes the whole file back. Without a lock around all
// of that, two threads could start from the same list and the later write would drop the other's
// pin; eight entries at the end show that none was lost.
TEST_F(KnownCertStoreTest, ConcurrentSavesKeepEveryPin) {
    constexpr int writers = 8;
    std::vector<std::thread> threads;
    // Each thread writes only its own element. vector<bool> would not do here, as it packs several
    // flags into one byte and the writes would race.
    std::vector<int> failures(writers, 0);
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([this, i, &failures] {
            if (!save_known_certs(pins_, "host" + std::to_string(i), 3389, fp_a)) failures[i] = 1;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::count(failures.begin(), failures.end(), 1), 0);
    const auto file = parse_known_cert_file(read_file(pins_));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->entries.size(), static_cast<std::size_t>(writers));
    for (int i = 0; i < writers; ++i) {
        EXPECT_EQ(status_of("host" + std::to_string(i), 3389, fp_a), CertPinStatus::Matches);
    }
}

TEST_F(KnownCertStoreTest, CheckAndTrustWithARealCertificate) {
    const auto certificate = testing::make_certificate(folder_.path(), "ec");
    ASSERT_TRUE(certificate.error.empty()) << certificate.error;
    const KnownCertStore store{pins_, "Desk.Example", 3389};
    const auto first = check_known_cert(store, certificate.der);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, CertPinStatus::NotPinned);
    EXPECT_EQ(first->presented_fingerprint, certificate.expected_fingerprint);
    // The fingerprint pinned is the one the check returned, not one computed again, so what was
    // shown and what is stored are the same. The host is stored lower-cased, as the last line
    // confirms.
    ASSERT_TRUE(trust_known_cert(store, first->presented_fingerprint));
    const auto second = check_known_cert(store, certificate.der);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, CertPinStatus::Matches);
    const auto file = parse_known_cert_file(read_file(pins_));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->entries.at(0).host, "desk.example");
}

// Brackets are stripped from both ends one by one and need not pair up: [[x]]] becomes x. Those
// inside the text stay, and a host of nothing but brackets becomes empty.
TEST(NormalisePinHost, BracketsStrippedAndAsciiLowerCased) {
    EXPECT_EQ(normalise_pin_host("[FE80::1]"), "fe80::1");
    EXPECT_EQ(normalise_pin_host("Server.Example.COM"), "server.example.com");
    EXPECT_EQ(normalise_pin_host("[[x]]]"), "x");
    EXPECT_EQ(normalise_pin_host("a[b]c"), "a[b]c");
    EXPECT_EQ(normalise_pin_host("[]"), "");
    // Only A to Z: Ä (C3 84) stays.
    EXPECT_EQ(normalise_pin_host("\xC3\x84X"), "\xC3\x84x");
}

// Puts one environment variable back when the scope ends, also when a test stops early, and unsets
// it if it was not set before. Only the pointer to the name is kept, so the name must outlive the
// object, as a string literal does.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const char* name) : name_(name) {
        // The value is copied because the memory getenv points to may change with the next setenv
        // or unsetenv.
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ~ScopedEnvironment() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

// USERPROFILE wins when both are set, so it has to be removed before HOME can show its effect.
// Both variables are saved before either is changed.
TEST(KnownCertsPath, UnderTheHomeFoldersConfig) {
    ScopedEnvironment profile("USERPROFILE");
    ScopedEnvironment home("HOME");
    ::unsetenv("USERPROFILE");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(known_certs_path(), fs::path("/home/someone/.config/talvik/rdp_known_certs.json"));
    ::setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(known_certs_path(), fs::path("/profile/.config/talvik/rdp_known_certs.json"));
}

}  // namespace
}  // namespace talvik::rdp

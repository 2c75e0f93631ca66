/*
 * Checks the host list kept as JSON in a folder, and the in-memory HostStore beside it. The file
 * tests put a list or raw text in place, call load_hosts, save_hosts or update_hosts, and then
 * compare the returned list, the error text and the names left in the folder. That last check
 * catches stray temporaries, backups and lock files. The update tests run the same read, change
 * and write cycle from several threads and processes at once. Tests that touch the disk each get
 * their own temporary folder, so they share no files.
 */
#include "model/stores/host_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/atomic_file.hpp"
#include "model/records/json_forms.hpp"
#include "model/stores/paths.hpp"
#include "store_test_files.hpp"
#include "support/temp_folder.hpp"

namespace talvik::model {
namespace {

namespace fs = std::filesystem;
using namespace store_test;
using testing::TempFolder;

// Everything but id and name is fixed, so two calls with the same arguments give equal profiles.
// The tests rely on this when they compare a loaded list with a freshly built one. The values must
// also pass validation, because save_hosts refuses a list with one bad profile.
HostProfile ssh_host(std::string id, std::string name = "web") {
    HostProfile profile;
    profile.id = std::move(id);
    profile.name = std::move(name);
    profile.host = "10.0.0.5";
    profile.port = 2222;
    profile.username = "deploy";
    profile.auth = AuthPrivateKey{.path = "~/.ssh/id_ed25519", .save_passphrase = true};
    profile.keepalive_secs = 60;
    return profile;
}

// `port` is pasted in as raw text, so it can hold a number that no valid profile has. `extra` must
// start with a comma. Without a "group" key in `extra` the object is incomplete and the load
// treats the file as corrupt, so the tests that need a readable file pass one in.
std::string one_host_json(const std::string& port = "22", const std::string& extra = "") {
    return R"([{"schema_version":1,"id":"a","name":"web","host":"10.0.0.5","port":)" + port +
           R"(,"username":"deploy")" + extra +
           R"(,"notes":"","auth":{"kind":"auto"},"keepalive_secs":30}])";
}

// The backups made so far, by name.
std::vector<std::string> backups_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(folder)) {
        if (name.starts_with("hosts.corrupt.")) found.push_back(name);
    }
    return found;
}

std::string error_text(const StoreError& error) {
    return fmt_store_error(error);
}

// Neither loader may create the folder, the file or a lock file just by looking. The first half
// has no folder at all, and the second has the folder but no file in it.
TEST(HostStoreFile, AbsentFileIsAnEmptyListAndCreatesNothing) {
    TempFolder root;
    const fs::path folder = root / "config" / "talvik";
    auto hosts = load_hosts(folder);
    ASSERT_TRUE(hosts) << error_text(hosts.error());
    EXPECT_TRUE(hosts->empty());
    EXPECT_TRUE(names_in(root.path()).empty());

    fs::create_directories(folder);
    ASSERT_TRUE(load_hosts(folder));
    ASSERT_TRUE(load_hosts_leaving_corrupt(folder));
    EXPECT_TRUE(names_in(folder).empty());
}

// Saving must create the missing folders itself, since nothing under the root exists yet.
TEST(HostStoreFile, SaveAndLoadRoundTrip) {
    TempFolder root;
    const fs::path folder = root / "a" / "b" / "config";
    HostProfile rdp = ssh_host("r", "desk");
    rdp.protocol = HostProtocol::rdp;
    rdp.port = 3389;
    rdp.auth = AuthPassword{.save_to_keyring = true};
    rdp.rdp = RdpConfig{.domain = "CORP", .width = 1920, .height = 1080};
    // The list holds a non-ASCII name, an RDP profile between two SSH ones, and the id "1" twice.
    // Equality after loading shows that order is kept and that the store neither rejects nor
    // merges repeated ids.
    const std::vector<HostProfile> hosts = {ssh_host("1", "主机"), rdp, ssh_host("1", "twice")};

    ASSERT_TRUE(save_hosts(folder, hosts));
    auto loaded = load_hosts(folder);
    ASSERT_TRUE(loaded) << error_text(loaded.error());
    EXPECT_EQ(*loaded, hosts);

    // The pretty form of the JSON writer, as is; a private file in a private folder; the lock
    // file stays, nothing else is left behind.
    std::string expected;
    write_host_list_pretty_json(hosts, expected);
    EXPECT_EQ(read_text(folder / "hosts.json"), expected);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"hosts.json", "hosts.lock"}));
    EXPECT_EQ(mode_of(folder / "hosts.json"), 0600u);
    EXPECT_EQ(mode_of(folder / "hosts.lock"), 0600u);
    // The outermost folder made by the save is checked as well as the innermost, so a parent
    // created with wider permissions would be noticed.
    EXPECT_EQ(mode_of(root / "a"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
}

// An empty list is a real file, not a missing one, yet both load as an empty list without error.
TEST(HostStoreFile, EmptyListIsTwoBrackets) {
    TempFolder folder;
    ASSERT_TRUE(save_hosts(folder.path(), {}));
    EXPECT_EQ(read_text(folder / "hosts.json"), "[]");
    auto loaded = load_hosts(folder.path());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
}

// Each text here fails while it is being parsed, unlike a profile that parses and then breaks a
// rule. Only the first kind is moved to a backup.
TEST(HostStoreFile, UnparsableFileIsBackedUpAndReported) {
    struct Case {
        const char* what;
        std::string text;
    };
    // An empty file counts as corrupt although an absent one is fine. Port 70000 fails in parsing,
    // whereas port 0 parses and is refused later by validation. In the last case the first list is
    // valid on its own, and the trailing " []" makes the text corrupt.
    const Case cases[] = {
        {"broken syntax", R"([{"id":)"},
        {"empty file", ""},
        {"port out of range", one_host_json("70000", R"(,"group":"")")},
        {"missing group", one_host_json("22")},
        {"object instead of list", "{}"},
        {"second value", one_host_json("22", R"(,"group":"")") + " []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        write_text(folder / "hosts.json", c.text);

        auto first = load_hosts(folder.path());
        ASSERT_FALSE(first);
        const auto* corrupt = std::get_if<StoreError::Corrupt>(&first.error().kind);
        ASSERT_NE(corrupt, nullptr) << error_text(first.error());
        EXPECT_EQ(corrupt->backup.parent_path(), folder.path());
        EXPECT_TRUE(corrupt->backup.filename().string().starts_with("hosts.corrupt."));
        EXPECT_EQ(error_text(first.error()),
                  "store is corrupt and was backed up at " + corrupt->backup.string());
        // The backup must hold the original bytes, so a user can still recover hosts from it by
        // hand.
        EXPECT_EQ(read_text(corrupt->backup), c.text);
        EXPECT_FALSE(fs::exists(folder / "hosts.json"));

        // The first load moved the file away, so the second finds none and gives an empty list.
        // The corruption is therefore reported once, not on each load.
        auto second = load_hosts(folder.path());
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->empty());
    }
}

// An unknown key is skipped even when its value is nested, here an array with an object inside.
// The text has no "protocol" key either, and the profile comes out as ssh.
TEST(HostStoreFile, WellFormedFileWithExtraKeyLoads) {
    TempFolder folder;
    write_text(folder / "hosts.json", one_host_json("22", R"(,"group":"ops","colour":[1,{}])"));
    auto loaded = load_hosts(folder.path());
    ASSERT_TRUE(loaded) << error_text(loaded.error());
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0].group, "ops");
    EXPECT_EQ((*loaded)[0].protocol, HostProtocol::ssh);
}

TEST(HostStoreFile, StartUpLoadLeavesACorruptFileForTheNextLoadToReport) {
    TempFolder folder;
    const std::string broken = "[{]";
    write_text(folder / "hosts.json", broken);

    // This variant reports the problem but must not move the file. If it did, the next load_hosts
    // would find nothing, return an empty list, and the loss would go unreported there.
    auto startup = load_hosts_leaving_corrupt(folder.path());
    ASSERT_FALSE(startup);
    ASSERT_TRUE(std::holds_alternative<StoreError::CorruptInPlace>(startup.error().kind))
        << error_text(startup.error());
    // The text goes on after the path with ": " and the parse detail, so only its start is
    // compared.
    EXPECT_TRUE(error_text(startup.error())
                    .starts_with("store is corrupt and was left in place at " +
                                 (folder / "hosts.json").string() + ": "));
    EXPECT_EQ(read_text(folder / "hosts.json"), broken);
    EXPECT_TRUE(backups_in(folder.path()).empty());

    // The first host command then backs it up and says so.
    auto listed = load_hosts(folder.path());
    ASSERT_FALSE(listed);
    EXPECT_TRUE(std::holds_alternative<StoreError::Corrupt>(listed.error().kind));
    EXPECT_EQ(backups_in(folder.path()).size(), 1u);
}

// Port 0 is valid JSON of the right shape, so the failure comes from validation and the file stays
// where it is.
TEST(HostStoreFile, InvalidStoredProfileFailsAndLeavesTheFile) {
    TempFolder folder;
    const std::string text = one_host_json("0", R"(,"group":"")");
    write_text(folder / "hosts.json", text);
    // Two rounds are needed: had the first load moved the file away, the second would succeed with
    // an empty list instead of giving the same error.
    for (int round = 0; round < 2; ++round) {
        auto loaded = load_hosts(folder.path());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(error_text(loaded.error()),
                  "invalid host profile: port must be between 1 and 65535");
    }
    EXPECT_EQ(read_text(folder / "hosts.json"), text);
    EXPECT_TRUE(backups_in(folder.path()).empty());
}

// The bad profile comes second, after a valid one, which shows that the whole list is checked
// before anything is written. Even the folder is not created. A host made only of spaces counts as
// empty.
TEST(HostStoreFile, SavingAnInvalidProfileTouchesNothing) {
    TempFolder root;
    const fs::path folder = root / "config";
    HostProfile bad = ssh_host("x");
    bad.host = "   ";
    auto saved = save_hosts(folder, {ssh_host("ok"), bad});
    ASSERT_FALSE(saved);
    EXPECT_EQ(error_text(saved.error()), "invalid host profile: host is empty");
    EXPECT_FALSE(fs::exists(folder));
}

// If a permission failure were taken for an absent file, the caller would see an empty list and
// could save it over the user's hosts.
TEST(HostStoreFile, UnreadableFileIsAnIoErrorNotAnAbsentOne) {
    TempFolder folder;
    const fs::path file = folder / "hosts.json";
    write_text(file, one_host_json("22", R"(,"group":"")"));
    fs::permissions(file, fs::perms::none);
    // The load runs without privileges because root ignores permission bits and would read the
    // file anyway.
    const int status = run_unprivileged(folder.path(), [&] {
        auto loaded = load_hosts(folder.path());
        return !loaded && fmt_store_error(loaded.error()) == "I/O error: Permission denied";
    });
    EXPECT_EQ(status, 0);
    // Access has to come back before read_text, which would otherwise fail when the tests run as
    // an ordinary user.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(file), one_host_json("22", R"(,"group":"")"));
}

// Something other than a plain file at the path, or a broken way to it, must give the system's own
// error text. It must not pass for an absent file, which loads as an empty list.
TEST(HostStoreFile, ThingsInPlaceOfTheFileAreIoErrors) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> arrange;
        fs::path config;  // relative to the temporary folder
        std::string text;
    };
    // An empty `config` means the temporary folder itself is the configuration folder. In the last
    // case hosts.json is a link to its own name, so following it never ends at a file.
    const Case cases[] = {
        {"folder in place of the file",
         [](const fs::path& f) { fs::create_directories(f / "hosts.json"); }, "",
         "I/O error: Is a directory"},
        {"file in place of the configuration folder",
         [](const fs::path& f) { write_text(f / "config", ""); }, "config",
         "I/O error: Not a directory"},
        {"link loop", [](const fs::path& f) { fs::create_symlink("hosts.json", f / "hosts.json"); },
         "", "I/O error: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        c.arrange(folder.path());
        auto loaded = load_hosts(folder.path() / c.config);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(error_text(loaded.error()), c.text);
    }
}

// A file cannot be renamed over a folder, so the save fails at its last step. The lock file may
// remain, but no hosts.tmp file may, and the folder in the way keeps its contents.
TEST(HostStoreFile, FolderInTheWayOfTheRenameLeavesNothingBehind) {
    TempFolder folder;
    fs::create_directories(folder / "hosts.json" / "inside");
    auto saved = save_hosts(folder.path(), {ssh_host("1")});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(std::holds_alternative<StoreError::Io>(saved.error().kind));
    EXPECT_TRUE(error_text(saved.error()).starts_with("I/O error: "));
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"hosts.json", "hosts.lock"}));
    EXPECT_TRUE(fs::is_directory(folder / "hosts.json" / "inside"));
}

TEST(HostStoreFile, LeftoverTemporaryFromACrashIsIgnored) {
    TempFolder folder;
    ASSERT_TRUE(save_hosts(folder.path(), {ssh_host("1")}));
    const std::string before = read_text(folder / "hosts.json");
    // What a writer that died between writing and renaming leaves: a half-written temporary
    // with this process's identifier, as a crashed earlier instance with a reused id would.
    const fs::path leftover = folder / ("hosts.tmp." + std::to_string(::getpid()) + "." +
                                        std::to_string(files::unix_time_nanos()));
    write_text(leftover, "[{\"schema_vers");

    // The half-written temporary must not be read in place of hosts.json, nor make the load report
    // corruption.
    auto loaded = load_hosts(folder.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, std::vector<HostProfile>{ssh_host("1")});
    EXPECT_EQ(read_text(folder / "hosts.json"), before);

    // A later save must work beside the leftover. It neither reuses that file nor removes it, as
    // the last check shows.
    ASSERT_TRUE(save_hosts(folder.path(), {ssh_host("1"), ssh_host("2")}));
    auto after = load_hosts(folder.path());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), 2u);
    EXPECT_EQ(read_text(leftover), "[{\"schema_vers");
}

TEST(HostStoreFile, EarlierBackupsAreNeverReplaced) {
    TempFolder folder;
    // Occupy the backup names of the coming seconds, so the next backup must find another name.
    const std::int64_t now = files::unix_time_millis();
    std::set<std::string> occupied;
    // The names run from 10 ms before `now` to 999 ms after it, 1010 in all, each holding
    // "earlier" so that an overwrite would show.
    for (std::int64_t millis = now - 10; millis < now + 1000; ++millis) {
        const fs::path backup = files::corrupt_backup_path(folder / "hosts.json", millis);
        write_text(backup, "earlier");
        occupied.insert(backup.filename().string());
    }
    write_text(folder / "hosts.json", "not json");
    auto loaded = load_hosts(folder.path());
    ASSERT_FALSE(loaded);
    const auto* corrupt = std::get_if<StoreError::Corrupt>(&loaded.error().kind);
    ASSERT_NE(corrupt, nullptr) << error_text(loaded.error());
    // The new backup took a name outside the occupied set, and the loop below confirms that none
    // of the earlier files changed.
    EXPECT_FALSE(occupied.contains(corrupt->backup.filename().string()));
    EXPECT_EQ(read_text(corrupt->backup), "not json");
    for (const std::string& name : occupied) EXPECT_EQ(read_text(folder / name), "earlier");
}

// One thread keeps saving while this one keeps loading. A load must see the list from before or
// after a save, never a mixture or a cut-off file.
TEST(HostStoreFile, ReadersSeeOnlyWholeFilesWhileAWriterRuns) {
    TempFolder folder;
    const std::vector<HostProfile> small = {ssh_host("s")};
    std::vector<HostProfile> large;
    // The lists hold 1 and 200 hosts, so a read of a partly written file would match neither.
    for (int i = 0; i < 200; ++i) large.push_back(ssh_host("l" + std::to_string(i)));
    ASSERT_TRUE(save_hosts(folder.path(), small));

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i) {
            // Even rounds write the large list and odd ones the small, so each save changes the
            // whole content. The last round, 49, leaves the small list.
            EXPECT_TRUE(save_hosts(folder.path(), i % 2 == 0 ? large : small));
        }
        done = true;
    });
    int reads = 0;
    // The second condition guarantees at least one read even if the writer finishes before the
    // loop starts.
    while (!done || reads == 0) {
        auto loaded = load_hosts(folder.path());
        ASSERT_TRUE(loaded) << error_text(loaded.error());
        EXPECT_TRUE(*loaded == small || *loaded == large);
        ++reads;
    }
    writer.join();
    // A reader that met a torn file would have moved it aside as corrupt, so a backup here would
    // mean that a partial file had been visible.
    EXPECT_TRUE(backups_in(folder.path()).empty());
}

// Adds `count` hosts named "<prefix><n>", one update each.
bool add_hosts(const fs::path& folder, const std::string& prefix, int count) {
    for (int n = 0; n < count; ++n) {
        // Each host goes through its own load, change and save, which gives concurrent callers
        // many chances to interleave. Adding all hosts in a single update would hardly test the
        // locking.
        auto updated = update_hosts(folder, [&](std::vector<HostProfile>& hosts) {
            hosts.push_back(ssh_host(prefix + std::to_string(n)));
            // A default-constructed result means success, which tells update_hosts to go on and
            // save.
            return Result<void, ValidationError>{};
        });
        if (!updated) return false;
    }
    return true;
}

// Returns a set because concurrent writers may append in any order. EXPECT is used since ASSERT
// only works in functions returning void; after a failed load the result is an empty set.
std::set<std::string> stored_ids(const fs::path& folder) {
    std::set<std::string> ids;
    auto loaded = load_hosts(folder);
    EXPECT_TRUE(loaded);
    if (loaded) {
        for (const HostProfile& host : *loaded) ids.insert(host.id);
    }
    return ids;
}

// Builds the ids that add_hosts creates for each prefix: prefixes "a" and "b" with count 2 give
// a0, a1, b0 and b1.
std::set<std::string> expected_ids(const std::vector<std::string>& prefixes, int count) {
    std::set<std::string> ids;
    for (const std::string& prefix : prefixes) {
        for (int n = 0; n < count; ++n) ids.insert(prefix + std::to_string(n));
    }
    return ids;
}

// Four threads add 25 hosts each, so 100 ids must be stored. If two updates could read the same
// list, the later save would drop the other's host. The folder does not exist at the start, so the
// threads also compete to create it.
TEST(HostStoreUpdate, ConcurrentThreadsLoseNoChange) {
    TempFolder root;
    const fs::path folder = root / "config";
    constexpr int per_thread = 25;
    std::vector<std::string> prefixes = {"a", "b", "c", "d"};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (const std::string& prefix : prefixes) {
        threads.emplace_back([&, prefix] {
            if (!add_hosts(folder, prefix, per_thread)) ++failures;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(stored_ids(folder), expected_ids(prefixes, per_thread));
}

// Separate processes share no memory, so a mutex inside the program could not order these updates;
// the exclusion has to work through the file system. Three processes adding 20 hosts each must
// leave 60 ids.
TEST(HostStoreUpdate, ConcurrentProcessesLoseNoChange) {
    TempFolder folder;
    constexpr int per_process = 20;
    const std::vector<std::string> prefixes = {"p", "q", "r"};
    EXPECT_TRUE(run_in_processes(3, [&](int i) {
        return add_hosts(folder.path(), prefixes[static_cast<std::size_t>(i)], per_process);
    }));
    EXPECT_EQ(stored_ids(folder.path()), expected_ids(prefixes, per_process));
    EXPECT_TRUE(fs::exists(folder / "hosts.lock"));
}

// Plain saves replace the list instead of adding to it, so the last writer wins. The result must
// be the 100 hosts of one process and not a blend.
TEST(HostStoreUpdate, ConcurrentSavesFromProcessesEachWriteAWholeList) {
    TempFolder folder;
    EXPECT_TRUE(run_in_processes(2, [&](int i) {
        std::vector<HostProfile> hosts;
        for (int n = 0; n < 100; ++n) {
            hosts.push_back(ssh_host(std::to_string(i) + "-" + std::to_string(n)));
        }
        for (int round = 0; round < 10; ++round) {
            if (!save_hosts(folder.path(), hosts)) return false;
        }
        return true;
    }));
    auto loaded = load_hosts(folder.path());
    ASSERT_TRUE(loaded) << error_text(loaded.error());
    ASSERT_EQ(loaded->size(), 100u);
    // Ids look like "0-17" or "1-17", so the first character tells which process wrote the host.
    // It must be the same for the whole list.
    const char owner = (*loaded)[0].id[0];
    for (const HostProfile& host : *loaded) EXPECT_EQ(host.id[0], owner);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"hosts.json", "hosts.lock"}));
}

TEST(HostStoreUpdate, RefusedChangeWritesNothing) {
    TempFolder folder;
    ASSERT_TRUE(save_hosts(folder.path(), {ssh_host("1")}));
    const std::string before = read_text(folder / "hosts.json");
    auto updated = update_hosts(folder.path(), [](std::vector<HostProfile>& hosts) {
        // The list is emptied before the refusal, which proves that changes made by a refused
        // callback are thrown away and never reach the file.
        hosts.clear();
        return Result<void, ValidationError>(fail(ValidationError{ValidationErrorKind::UserEmpty}));
    });
    ASSERT_FALSE(updated);
    // The callback's own error comes back as it is, without the "invalid host profile: " prefix
    // that a failed check on saving adds.
    EXPECT_EQ(updated.error().message(), "user is empty");
    EXPECT_EQ(read_text(folder / "hosts.json"), before);
}

// Here the callback itself reports success, and the profile is caught by the validation that
// follows. No file existed before, and the failed update must not leave one.
TEST(HostStoreUpdate, ChangeThatBreaksAProfileIsAStoreError) {
    TempFolder folder;
    auto updated = update_hosts(folder.path(), [](std::vector<HostProfile>& hosts) {
        HostProfile bad = ssh_host("1");
        bad.port = 0;
        hosts.push_back(bad);
        return Result<void, ValidationError>{};
    });
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message(), "invalid host profile: port must be between 1 and 65535");
    EXPECT_FALSE(fs::exists(folder / "hosts.json"));
}

// The callback must not run on an empty list standing in for the unreadable one, because saving
// its result would hide the loss of the stored hosts.
TEST(HostStoreUpdate, CorruptFileIsBackedUpAndTheChangeNotRun) {
    TempFolder folder;
    write_text(folder / "hosts.json", "[");
    bool ran = false;
    auto updated = update_hosts(folder.path(), [&](std::vector<HostProfile>&) {
        ran = true;
        return Result<void, ValidationError>{};
    });
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().message().starts_with("store is corrupt and was backed up at "));
    EXPECT_FALSE(ran);
    EXPECT_EQ(backups_in(folder.path()).size(), 1u);
    EXPECT_FALSE(fs::exists(folder / "hosts.json"));
}

TEST(HostStoreUpdate, ReturnsTheListAsSaved) {
    TempFolder folder;
    ASSERT_TRUE(save_hosts(folder.path(), {ssh_host("1", "old"), ssh_host("2")}));
    auto updated = update_hosts(folder.path(), [](std::vector<HostProfile>& hosts) {
        hosts[0].name = "new";
        return Result<void, ValidationError>{};
    });
    ASSERT_TRUE(updated);
    auto loaded = load_hosts(folder.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*updated, *loaded);
    EXPECT_EQ((*loaded)[0].name, "new");
}

// Replacing swaps the whole list and merges nothing: host "1" is gone once "2" and "3" are set.
TEST(HostStoreMemory, ReplaceAndSnapshot) {
    HostStore store({ssh_host("1")});
    EXPECT_EQ(store.snapshot(), std::vector<HostProfile>{ssh_host("1")});
    store.replace_hosts({ssh_host("2"), ssh_host("3")});
    EXPECT_EQ(store.snapshot(), (std::vector<HostProfile>{ssh_host("2"), ssh_host("3")}));
    store.replace_hosts({});
    EXPECT_TRUE(store.snapshot().empty());
}

// The lists have 1 and 3 hosts with different ids, so a snapshot taken halfway through a
// replacement would equal neither of them.
TEST(HostStoreMemory, ReadersSeeWholeListsWhileReplaced) {
    const std::vector<HostProfile> one = {ssh_host("1")};
    const std::vector<HostProfile> three = {ssh_host("a"), ssh_host("b"), ssh_host("c")};
    HostStore store(one);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) store.replace_hosts(i % 2 == 0 ? three : one);
        done = true;
    });
    while (!done) {
        const auto seen = store.snapshot();
        EXPECT_TRUE(seen == one || seen == three);
    }
    writer.join();
}

TEST(StoreErrorText, EveryKind) {
    const std::pair<StoreError, std::string> cases[] = {
        {StoreError{StoreError::Io{std::make_error_code(std::errc::permission_denied)}},
         "I/O error: Permission denied"},
        {StoreError{StoreError::Json{"out of memory"}}, "JSON error: out of memory"},
        {StoreError{StoreError::Corrupt{"/c/hosts.corrupt.1704110400123", "line 1"}},
         "store is corrupt and was backed up at /c/hosts.corrupt.1704110400123"},
        {StoreError{StoreError::InvalidProfile{"host is empty"}},
         "invalid host profile: host is empty"},
        {StoreError{StoreError::CorruptInPlace{"/c/hosts.json", "line 1, column 2: x"}},
         "store is corrupt and was left in place at /c/hosts.json: line 1, column 2: x"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(fmt_store_error(error), text);
}

}  // namespace
}  // namespace talvik::model

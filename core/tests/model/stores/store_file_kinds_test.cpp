// What real machines put in a store's place: pipes and devices, huge files, symbolic links, and
// a lock that another holder never gives back. Every store call either works on the file or
// fails at once with a clear error, and none of them ever waits for ever.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/records/json_forms.hpp"
#include "model/stores/host_store.hpp"
#include "model/stores/paths.hpp"
#include "model/stores/settings_store.hpp"
#include "store_test_files.hpp"
#include "support/child_check.hpp"
#include "support/temp_folder.hpp"

namespace talvik::model {
namespace {

namespace fs = std::filesystem;
using namespace store_test;
using testing::TempFolder;

const std::string one_host =
    R"([{"schema_version":1,"id":"a","name":"web","host":"10.0.0.5","port":22,"username":"deploy",)"
    R"("group":"","notes":"","auth":{"kind":"auto"},"keepalive_secs":30}])";
const std::string settings_text =
    R"({"schema_version":1,"theme":"light","default_keepalive_secs":7})";

// One store call on a configuration folder, giving its error text or "" on success.
struct StoreCall {
    const char* name;
    const char* file;  // the store file it works on
    std::function<std::string(const fs::path& folder)> run;
};

template <class T>
std::string text_of(const Result<T, StoreError>& result) {
    return result ? std::string() : result.error().message();
}

const std::vector<StoreCall>& store_calls() {
    static const std::vector<StoreCall> calls = {
        {"load_hosts", "hosts.json", [](const fs::path& f) { return text_of(load_hosts(f)); }},
        {"start-up load", "hosts.json",
         [](const fs::path& f) { return text_of(load_hosts_leaving_corrupt(f)); }},
        {"update_hosts", "hosts.json",
         [](const fs::path& f) {
             auto changed = update_hosts(f, [](auto&) { return Result<void, ValidationError>{}; });
             return changed ? std::string() : changed.error().message();
         }},
        {"load_settings", "settings.json",
         [](const fs::path& f) { return text_of(load_settings(f)); }},
    };
    return calls;
}

TEST(StoreFileKinds, PipesAndDevicesInPlaceOfAStoreFailAtOnce) {
    for (const StoreCall& call : store_calls()) {
        for (const bool device : {false, true}) {
            SCOPED_TRACE(std::string(call.name) + (device ? " with a device" : " with a pipe"));
            TempFolder folder;
            const fs::path file = folder / call.file;
            if (device) {
                fs::create_symlink("/dev/zero", file);
            } else {
                ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            }
            const auto outcome = testing::run_checked_child([&](std::string& text) {
                text = call.run(folder.path());
                return true;
            });
            EXPECT_TRUE(outcome.finished) << outcome.text;
            EXPECT_EQ(outcome.text, "I/O error: not a regular file");
            // Nothing was moved aside or put in the pipe's place.
            EXPECT_EQ(fs::symlink_status(file).type(),
                      device ? fs::file_type::symlink : fs::file_type::fifo);
        }
    }
}

TEST(StoreFileKinds, AStoreOverItsLimitIsRefusedAndLeftInPlace) {
    for (const StoreCall& call : store_calls()) {
        SCOPED_TRACE(call.name);
        const std::size_t limit = std::string_view(call.file) == "hosts.json"
                                      ? max_hosts_file_bytes
                                      : max_settings_file_bytes;
        TempFolder folder;
        const fs::path file = folder / call.file;
        // Exactly the limit is read: valid JSON padded with spaces.
        std::string text = std::string_view(call.file) == "hosts.json" ? one_host : settings_text;
        text.resize(limit, ' ');
        write_text(file, text);
        EXPECT_EQ(call.run(folder.path()), "");

        write_text(file, text + " ");
        EXPECT_EQ(call.run(folder.path()), "I/O error: file is larger than the store's size limit");
        EXPECT_EQ(fs::file_size(file), limit + 1);
        EXPECT_EQ(names_in(folder.path()).front(), call.file);
    }
}

// A store reached through a symbolic link (a dotfiles folder, say) is changed where the link
// points: the link stays, and the lock sits beside the real file.
TEST(StoreFileKinds, LinksAreWrittenThroughAndLockedBesideTheirTarget) {
    TempFolder root;
    const fs::path config = root / "config";
    const fs::path dotfiles = root / "dotfiles";
    fs::create_directories(config);
    fs::create_directories(dotfiles);
    write_text(dotfiles / "my-hosts.json", one_host);
    write_text(dotfiles / "my-settings.json", settings_text);
    fs::create_symlink("../dotfiles/my-hosts.json", config / "hosts.json");
    fs::create_symlink(dotfiles / "my-settings.json", config / "settings.json");

    auto changed = update_hosts(config, [](std::vector<HostProfile>& hosts) {
        hosts.front().name = "renamed";
        return Result<void, ValidationError>{};
    });
    ASSERT_TRUE(changed) << changed.error().message();
    Settings settings;
    settings.theme = "solarised";
    ASSERT_TRUE(save_settings(config, settings));
    std::vector<HostProfile> two = *changed;
    two.push_back(two.front());
    two.back().id = "b";
    ASSERT_TRUE(save_hosts(config, two));

    EXPECT_TRUE(fs::is_symlink(config / "hosts.json"));
    EXPECT_TRUE(fs::is_symlink(config / "settings.json"));
    auto hosts = parse_host_list_json(read_text(dotfiles / "my-hosts.json"));
    ASSERT_TRUE(hosts);
    ASSERT_EQ(hosts->size(), 2u);
    EXPECT_EQ(hosts->front().name, "renamed");
    EXPECT_EQ(parse_settings_json(read_text(dotfiles / "my-settings.json"))->theme, "solarised");
    EXPECT_EQ(names_in(config), (std::vector<std::string>{"hosts.json", "settings.json"}));
    EXPECT_EQ(names_in(dotfiles),
              (std::vector<std::string>{"my-hosts.json", "my-hosts.lock", "my-settings.json",
                                        "my-settings.lock"}));

    // A corrupt file behind the link is backed up beside itself; the link stays for the next
    // save to write through.
    write_text(dotfiles / "my-hosts.json", "not json");
    auto loaded = load_hosts(config);
    ASSERT_FALSE(loaded);
    const auto* corrupt = std::get_if<StoreError::Corrupt>(&loaded.error().kind);
    ASSERT_NE(corrupt, nullptr) << loaded.error().message();
    EXPECT_TRUE(fs::equivalent(corrupt->backup.parent_path(), dotfiles)) << corrupt->backup;
    EXPECT_TRUE(fs::is_symlink(config / "hosts.json"));
}

// A holder that never gives the lock back (a process stuck, as one was on a pipe in the store's
// place) costs a bounded wait and a clear error.
TEST(StoreFileKinds, ALockNeverGivenBackCostsABoundedWait) {
    TempFolder folder;
    write_text(folder / "hosts.json", one_host);
    const fs::path lock = folder / "hosts.lock";
    const int holder = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto changed =
        update_hosts(folder.path(), [](auto&) { return Result<void, ValidationError>{}; });
    ::close(holder);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(),
              "I/O error: timed out waiting for the lock file, which another holder keeps");
    EXPECT_EQ(read_text(folder / "hosts.json"), one_host);
}

}  // namespace
}  // namespace talvik::model

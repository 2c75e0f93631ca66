// The stores while memory runs out. Every allocation a call makes is failed in turn, one per
// run (the allocation hook of this executable): a run either succeeds or reports that memory ran
// out, and never moves a valid file aside as corrupt, changes it, or ends the process.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_hook/allocation_hook.hpp"
#include "known_hosts/known_hosts.hpp"
#include "model/records/json_forms.hpp"
#include "model/stores/host_store.hpp"
#include "model/stores/paths.hpp"
#include "model/stores/settings_store.hpp"
#include "rdp/session/certificates/rdp_known_certs.hpp"
#include "support/temp_folder.hpp"

namespace talvik {
namespace {

namespace fs = std::filesystem;
namespace allocation = testing::allocation;

// A file that cannot be opened reads as an empty string, so the comparisons against the expected
// text report it as a mismatch.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The stream is a temporary that closes at the end of the statement, so the whole text has reached
// the file before the next line of a test runs. Old content is cut off first.
void write_file(const fs::path& file, std::string_view content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// True when the folder holds nothing but the store file and, perhaps, its lock file: no backup of
// a "corrupt" file, no temporary file left behind.
bool holds_only(const fs::path& folder, const std::string& file, const std::string& lock) {
    // Stays false for an empty folder, so a store file that vanished fails the check just as a
    // stray backup does.
    bool has_file = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == file) {
            has_file = true;
        } else if (name != lock) {
            return false;
        }
    }
    return has_file;
}

// Compared whole with the reported error: the prefix of an I/O error followed by the system's text
// for ENOMEM.
const std::string out_of_memory_text = "I/O error: Cannot allocate memory";
// A save that cannot allocate its buffer reports the writer's failure.
const std::string writer_text = "JSON error: std::bad_alloc";

// Runs `call` once per allocation it makes, failing that allocation; `check` sees the outcome
// (true: the call succeeded) and the text of its error. Ends with a run in which nothing failed.
// `prepare` runs before each call, with allocations as usual.
void for_each_failed_allocation(
    const std::function<bool(std::string& error)>& call,
    const std::function<void(std::size_t, bool)>& check,
    const std::function<void()>& prepare = [] {},
    const std::vector<std::string>& accepted = {out_of_memory_text}) {
    // Run 0 fails the first allocation, run 1 the second, and so on. A call that makes three
    // allocations takes four runs: 0, 1 and 2 each fail one, and run 3 finds nothing left to fail
    // and ends the loop. There is no fixed upper bound.
    for (std::size_t allowed = 0;; ++allowed) {
        // Must come before arming, or the allocations made by the preparation would be counted as
        // the call's own.
        prepare();
        std::string error;
        bool succeeded = false;
        allocation::fail_after(allowed);
        try {
            succeeded = call(error);
        } catch (const std::bad_alloc&) {
            // Disarmed first, because building the failure message allocates too.
            allocation::disarm();
            ADD_FAILURE() << "std::bad_alloc escaped the call at allocation " << allowed;
            return;
        }
        // Everything from here on, the expectations and `check` included, needs a working
        // allocator again.
        allocation::disarm();
        const bool failed = allocation::failed_since_armed();
        // A run may succeed although an allocation failed, if the call can do without it. A run
        // that does not succeed has to name one of the accepted reasons; an empty text is not
        // among them.
        if (!succeeded) {
            EXPECT_NE(std::find(accepted.begin(), accepted.end(), error), accepted.end())
                << error << " at allocation " << allowed;
        }
        // Runs after failures and successes alike, so the state on disk is looked at in both
        // cases.
        check(allowed, succeeded);
        // The call got by with at most `allowed` allocations, so a larger number would repeat this
        // same run.
        if (!failed) {
            EXPECT_TRUE(succeeded) << "without a failed allocation";
            return;
        }
        // One broken run is enough to report. This also catches an ASSERT inside `check`, which
        // leaves just that lambda and not this loop.
        if (::testing::Test::HasFailure()) return;
    }
}

// The tests below count on exactly two records: loading expects 2, and removing the last one
// leaves 1. The records differ in shape: the second has text outside ASCII, a private key path and
// the "protocol" and "rdp" members that the first one omits.
const std::string hosts_json =
    R"([{"schema_version":1,"id":"a","name":"web","host":"10.0.0.5","port":22,"username":"deploy",)"
    R"("group":"","notes":"","auth":{"kind":"auto"},"keepalive_secs":30},)"
    R"({"schema_version":1,"id":"b","name":"db","host":"10.0.0.6","port":2222,"username":"root",)"
    R"("group":"prod","notes":"备注","auth":{"kind":"private_key","path":"~/.ssh/id","save_passphrase":false},)"
    R"("keepalive_secs":30,"protocol":"ssh","rdp":null}])";

// The file is written once, before all runs, and compared byte for byte after each of them, so
// damage done by one run cannot be hidden by a later rewrite.
TEST(StoresOutOfMemory, LoadingHostsNeverTakesAValidFileForCorrupt) {
    testing::TempFolder folder;
    write_file(model::hosts_path(folder.path()), hosts_json);
    // Both loaders take the folder and return the same type, so one loop puts them through the
    // same runs.
    for (const auto load : {&model::load_hosts, &model::load_hosts_leaving_corrupt}) {
        for_each_failed_allocation(
            [&](std::string& error) {
                auto hosts = load(folder.path());
                if (!hosts) error = hosts.error().message();
                // A load that returns a list of another length counts as failed with an empty
                // error, which is not an accepted text. A silently shortened list therefore fails
                // the test.
                return hosts && hosts->size() == 2;
            },
            [&](std::size_t allowed, bool) {
                EXPECT_TRUE(holds_only(folder.path(), "hosts.json", "hosts.lock")) << allowed;
                EXPECT_EQ(read_file(model::hosts_path(folder.path())), hosts_json) << allowed;
            });
    }
}

// Every run starts from the two hosts again, because `prepare` rewrites the file. Without that, a
// run that succeeded would leave one host and the next would remove that one as well. The error of
// the JSON writer is accepted here besides the I/O error.
TEST(StoresOutOfMemory, ChangingHostsKeepsTheOldFileOrWritesTheNewOne) {
    testing::TempFolder folder;
    const fs::path file = model::hosts_path(folder.path());
    for_each_failed_allocation(
        [&](std::string& error) {
            auto changed = model::update_hosts(folder.path(), [](auto& hosts) {
                // Relies on the list not being empty, which the rewritten file ensures: two hosts
                // go in and one is left.
                hosts.pop_back();
                return Result<void, model::ValidationError>{};
            });
            if (!changed) error = changed.error().message();
            return changed.has_value();
        },
        [&](std::size_t allowed, bool succeeded) {
            const auto hosts = model::parse_host_list_json(read_file(file));
            // The result is dereferenced below, so the check has to stop here when the file does
            // not parse.
            ASSERT_TRUE(hosts) << allowed;
            // The count is checked after a success alone. After a reported failure the file has to
            // parse, whether it holds the old list or the new one.
            if (succeeded) {
                EXPECT_EQ(hosts->size(), 1u) << allowed;
            }
            EXPECT_TRUE(holds_only(folder.path(), "hosts.json", "hosts.lock")) << allowed;
        },
        [&] { write_file(file, hosts_json); }, {out_of_memory_text, writer_text});
}

TEST(StoresOutOfMemory, LoadingSettingsNeverTakesAValidFileForCorrupt) {
    testing::TempFolder folder;
    const std::string settings =
        R"({"schema_version":1,"theme":"light","default_keepalive_secs":7})";
    write_file(model::settings_path(folder.path()), settings);
    for_each_failed_allocation(
        [&](std::string& error) {
            auto loaded = model::load_settings(folder.path());
            if (!loaded) error = loaded.error().message();
            // Any other theme returned without an error would leave the error text empty and fail
            // the run, so a load cannot pass by handing back something other than the file's
            // settings.
            return loaded && loaded->theme == "light";
        },
        [&](std::size_t allowed, bool) {
            EXPECT_TRUE(holds_only(folder.path(), "settings.json", "settings.lock")) << allowed;
        });
}

// Two rounds over one file: looking up the existing pin, which must leave the bytes as they are,
// and then saving a pin for a second host, which may change them.
TEST(StoresOutOfMemory, PinsAreNeverTakenForCorrupt) {
    testing::TempFolder folder;
    const fs::path pins = folder / "rdp_known_certs.json";
    constexpr std::string_view fp = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
    const std::string text =
        R"({"schema_version":1,"entries":[{"host":"desk","port":3389,"fingerprint_sha256":")" +
        std::string(fp) +
        R"(","first_seen":"2024-01-01T00:00:00+00:00","last_seen":"2024-01-01T00:00:00+00:00"}]})";
    write_file(pins, text);
    // Brings the errors of this store into the form the accepted texts have. An I/O error gets the
    // usual prefix; another kind is shown by its number, which is how the saving round can accept
    // "kind 1".
    const auto io_text = [](const rdp::KnownCertError& error) {
        return error.kind == rdp::KnownCertError::Kind::Io
                   ? "I/O error: " + error.io.message()
                   : "kind " + std::to_string(static_cast<int>(error.kind));
    };
    for_each_failed_allocation(
        [&](std::string& error) {
            auto lookup = rdp::lookup_known_cert(pins, "desk", 3389, fp);
            if (!lookup) error = io_text(lookup.error());
            // The stored entry has the same host, port and fingerprint, so a lookup that succeeds
            // with another status has misread the file and fails with an empty text.
            return lookup && lookup->status == rdp::CertPinStatus::Matches;
        },
        [&](std::size_t allowed, bool) {
            EXPECT_TRUE(holds_only(folder.path(), "rdp_known_certs.json", "rdp_known_certs.lock"))
                << allowed;
            EXPECT_EQ(read_file(pins), text) << allowed;
        });
    // `prepare` puts back the file with the single "desk" entry before each run, so that a pin for
    // "other" is always a new one.
    for_each_failed_allocation(
        [&](std::string& error) {
            auto saved = rdp::save_known_certs(pins, "other", 3389, fp);
            if (!saved) error = io_text(saved.error());
            return saved.has_value();
        },
        [&](std::size_t allowed, bool succeeded) {
            const auto file = rdp::parse_known_cert_file(read_file(pins));
            ASSERT_TRUE(file) << allowed;
            // "desk" from the prepared file plus "other" from this call.
            if (succeeded) {
                EXPECT_EQ(file->entries.size(), 2u) << allowed;
            }
            EXPECT_TRUE(holds_only(folder.path(), "rdp_known_certs.json", "rdp_known_certs.lock"))
                << allowed;
        },
        [&] { write_file(pins, text); }, {out_of_memory_text, "kind 1"});
}

TEST(StoresOutOfMemory, KnownHostsIsNeitherLostNorDamaged) {
    testing::TempFolder folder;
    const fs::path file = folder / "known_hosts";
    const std::string key = "AAAAC3NzaC1lZDI1NTE5AAAAINXJyMUFGUCpu4rVZGYYg8Za3oNYu2c3Jiq1A1cviq6R";
    // One comment line and one entry, so reading must give a list of 1, and adding must keep the
    // comment.
    const std::string text = "# mine\nsrv1 ssh-ed25519 " + key + "\n";
    const known_hosts::ServerKey server_key{"ssh-ed25519", key};
    const auto kh_text = [](const known_hosts::KnownHostsError& error) { return error.text(); };
    write_file(file, text);
    for_each_failed_allocation(
        [&](std::string& error) {
            auto entries = known_hosts::read_known_hosts(file);
            if (!entries) error = kh_text(entries.error());
            return entries && entries->size() == 1;
        },
        [&](std::size_t allowed, bool) {
            EXPECT_EQ(read_file(file), text) << allowed;
            EXPECT_TRUE(holds_only(folder.path(), "known_hosts", "known_hosts.lock")) << allowed;
        });
    for_each_failed_allocation(
        [&](std::string& error) {
            auto added = known_hosts::add_known_host(file, "srv2", 22, server_key);
            if (!added) error = kh_text(added.error());
            return added.has_value();
        },
        [&](std::size_t allowed, bool succeeded) {
            const std::string now = read_file(file);
            // Stricter than the hosts test: a failed call must leave the old bytes exactly, and a
            // successful one must append one line and touch nothing before it. With port 22 the
            // host name is expected bare.
            EXPECT_EQ(now, succeeded ? text + "srv2 ssh-ed25519 " + key + "\n" : text) << allowed;
            EXPECT_TRUE(holds_only(folder.path(), "known_hosts", "known_hosts.lock")) << allowed;
        },
        [&] { write_file(file, text); });
}

}  // namespace
}  // namespace talvik

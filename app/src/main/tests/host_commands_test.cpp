// The host and settings commands against real files in a temporary configuration folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "model/stores/host_store.hpp"
#include "shell_test_support.hpp"
#include "support/child_check.hpp"

namespace talvik::shell::testing {
namespace {

// Runs the host and settings commands through the dispatcher, then checks the answers, the files
// in the fixture's folder and the secrets in its credential store. Request bodies are put together
// as text: the arguments of profile_json are pasted in without escaping, so they must already be
// fit for JSON, and auth must be a whole object. A file meant to be met at start-up has to be
// written before make_state; one written later shows what a running state makes of a change on
// disk.
std::string profile_json(
    const std::string& id, const std::string& name = "web",
    const std::string& auth = R"({"kind":"password","save_to_keyring":true})") {
    return R"({"schema_version":1,"id":")" + id + R"(","name":")" + name +
           R"(","host":"example.org","port":22,"username":"ops","group":"","notes":"","auth":)" +
           auth + R"(,"keepalive_secs":30,"protocol":"ssh","rdp":null})";
}

// Replaces any earlier content. The stream is closed when the function returns, so the text is on
// disk before the next command looks for it.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Keeps the order and any duplicates, so that comparing the vectors checks both. Text that is not
// JSON, or an entry without an id, throws and fails the test.
std::vector<std::string> ids_of(const std::string& list_json) {
    std::vector<std::string> ids;
    for (const auto& host : nlohmann::json::parse(list_json)) {
        ids.push_back(host.at("id").get<std::string>());
    }
    return ids;
}

TEST(HostCommands, ListWithoutFileIsEmptyAndCreatesNothing) {
    Fixture fx;
    auto state = fx.make_state();
    // An argument the command does not know is ignored, not refused.
    auto listed = fx.call(state, "list_hosts", R"({"unknown":1})");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, "[]");
    EXPECT_FALSE(std::filesystem::exists(fx.folder / "hosts.json"));
}

// A corrupt file at start-up stays in place, so that the first list reports it with its backup
// instead of showing an empty list while the hosts sit unseen in a backup.
TEST(HostCommands, CorruptFileAtStartUpIsReportedByTheFirstList) {
    Fixture fx;
    // Must come before make_state, since the start-up read is what is being tested.
    write_file(fx.folder / "hosts.json", "{not json");
    auto state = fx.make_state();
    EXPECT_TRUE(state->hosts->snapshot().empty());
    EXPECT_TRUE(std::filesystem::exists(fx.folder / "hosts.json"));

    auto first = fx.call(state, "list_hosts", "{}");
    ASSERT_FALSE(first);
    const std::string prefix = "store is corrupt and was backed up at ";
    ASSERT_EQ(first.error().rfind(prefix, 0), 0u) << first.error();
    // What follows the prefix is the path of the backup. The ASSERT above has to hold first, or
    // the cut would yield something that is no path.
    const std::filesystem::path backup = first.error().substr(prefix.size());
    EXPECT_TRUE(std::filesystem::exists(backup));
    EXPECT_EQ(backup.parent_path(), fx.folder.path());

    // The corruption is reported once. The next list starts from an empty store.
    auto second = fx.call(state, "list_hosts", "{}");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, "[]");
}

// A pipe in place of hosts.json once stopped the application from starting and then held the
// host commands (and their in-process lock) for ever; now each call fails at once and the next
// one gets its turn. Run in a child that is killed if anything waits.
TEST(HostCommands, APipeInPlaceOfTheStoreFailsEveryCallAtOnce) {
    // The child hands back a bool and a text, and the assertions are made in the parent: a gtest
    // failure recorded in a forked child would not reach this process.
    const auto outcome = talvik::testing::run_checked_child([&](std::string& text) {
        // Made in the child: the worker threads of a fixture made before the fork are not there.
        Fixture fx;
        if (::mkfifo((fx.folder / "hosts.json").c_str(), 0600) != 0 ||
            ::mkfifo((fx.folder / "settings.json").c_str(), 0600) != 0) {
            return false;
        }
        // Start-up meets the pipe first. It has to return with no hosts, without waiting for a
        // writer at the other end.
        auto state = fx.make_state();
        if (!state->hosts->snapshot().empty()) return false;
        const std::pair<const char*, std::string> calls[] = {
            {"list_hosts", "{}"},
            {"upsert_host", R"({"profile":)" + profile_json("a") + "}"},
            {"delete_host", R"({"id":"a"})"},
            {"get_settings", "{}"},
            {"preview_ssh_config_import", R"({"path":"/nonexistent"})"},
        };
        // The calls share one state and run in turn, so one that kept a lock would stop those
        // after it. Each adds a line whether it succeeds or fails, and a missing line would show
        // where the run stopped.
        for (const auto& [command, body] : calls) {
            auto answer = fx.call(state, command, body);
            text += std::string(command) + ": " + (answer ? *answer : answer.error()) + "\n";
        }
        return true;
    });
    ASSERT_TRUE(outcome.passed) << outcome.text;
    EXPECT_EQ(outcome.text,
              "list_hosts: I/O error: not a regular file\n"
              "upsert_host: I/O error: not a regular file\n"
              "delete_host: I/O error: not a regular file\n"
              "get_settings: I/O error: not a regular file\n"
              "preview_ssh_config_import: I/O error: not a regular file\n");
}

TEST(HostCommands, UpsertAppendsNewAndReplacesInPlace) {
    Fixture fx;
    auto state = fx.make_state();
    for (const char* id : {"a", "b", "c"}) {
        auto saved = fx.call(state, "upsert_host", R"({"profile":)" + profile_json(id) + "}");
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, "null");
    }
    // A null secret is accepted just like the missing one in the calls above.
    ASSERT_TRUE(fx.call(state, "upsert_host",
                        R"({"profile":)" + profile_json("b", "renamed") + R"(,"secret":null})"));
    auto listed = fx.call(state, "list_hosts", "{}");
    ASSERT_TRUE(listed);
    // Saving "b" again keeps it at index 1 between "a" and "c". Had it been removed and appended,
    // the order would be a, c, b.
    EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(nlohmann::json::parse(*listed)[1]["name"], "renamed");
    // The copy in memory has to follow the file, so both are checked.
    EXPECT_EQ(state->hosts->snapshot().size(), 3u);
}

TEST(HostCommands, InvalidProfileIsRefusedAndNothingWritten) {
    Fixture fx;
    auto state = fx.make_state();
    // A name of two blanks is a valid JSON string but counts as empty. The missing file afterwards
    // shows that validation comes before any write.
    auto saved = fx.call(state, "upsert_host", R"({"profile":)" + profile_json("a", "  ") + "}");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "name is empty or too long");
    EXPECT_FALSE(std::filesystem::exists(fx.folder / "hosts.json"));
}

TEST(HostCommands, SecretGoesToTheAccountOfTheAuthKind) {
    Fixture fx;
    auto state = fx.make_state();
    // The account name is built from the profile id and the kind of auth: id "k" with a private
    // key gives "host:k:passphrase", and id "p" with a password gives "host:p:password".
    ASSERT_TRUE(
        fx.call(state, "upsert_host",
                R"({"profile":)" +
                    profile_json("k", "key",
                                 R"({"kind":"private_key","path":"/k","save_passphrase":true})") +
                    R"(,"secret":"pass-phrase"})"));
    // An empty secret is still a given one. It is stored as an empty string, unlike null, which
    // stands for no secret.
    ASSERT_TRUE(
        fx.call(state, "upsert_host", R"({"profile":)" + profile_json("p") + R"(,"secret":""})"));
    auto phrase = fx.credentials->load("host:k:passphrase");
    // The result has two layers: the outer one says whether the store could be read, the inner one
    // whether the entry exists. Both must hold before view() is called.
    ASSERT_TRUE(phrase && *phrase);
    EXPECT_EQ((*phrase)->view(), "pass-phrase");
    auto password = fx.credentials->load("host:p:password");
    ASSERT_TRUE(password && *password);
    EXPECT_EQ((*password)->view(), "");
    auto none = fx.credentials->load("host:k:password");
    // Success with nothing inside means "no such entry", which is different from a failed read.
    // The passphrase must not turn up under the password account as well.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(HostCommands, UpsertSucceedsWithoutAKeyring) {
    Fixture fx(std::make_shared<NoKeyring>());
    auto state = fx.make_state();
    // The body carries a secret on purpose: the profile must be saved even when the secret cannot
    // be.
    auto saved =
        fx.call(state, "upsert_host", R"({"profile":)" + profile_json("a") + R"(,"secret":"pw"})");
    ASSERT_TRUE(saved) << saved.error();
    auto deleted = fx.call(state, "delete_host", R"({"id":"a"})");
    ASSERT_TRUE(deleted) << deleted.error();
}

TEST(HostCommands, DeleteRemovesEveryProfileWithTheIdAndItsSecrets) {
    Fixture fx;
    auto state = fx.make_state();
    // Puts x and y into the store by a command, so that the rewrite below changes the file behind
    // a state that already holds other contents.
    ASSERT_TRUE(fx.call(state, "confirm_ssh_config_import",
                        R"({"profiles":[)" + profile_json("x") + "," + profile_json("y") + "]}"));
    // Two entries with one id can only come from a hand-edited file.
    write_file(fx.folder / "hosts.json",
               "[" + profile_json("x") + "," + profile_json("y") + "," + profile_json("x") + "]");
    // The import carried no secrets, so one is stored directly under the account that a password
    // profile uses.
    ASSERT_TRUE(fx.credentials->store("host:x:password", SecretString("s")));
    auto deleted = fx.call(state, "delete_host", R"({"id":"x"})");
    ASSERT_TRUE(deleted) << deleted.error();
    // Both entries for x are gone and y is left. The second x existed only in the rewritten file,
    // so the delete worked from the file and not from the older copy in memory.
    EXPECT_EQ(ids_of(*fx.call(state, "list_hosts", "{}")), std::vector<std::string>{"y"});
    auto gone = fx.credentials->load("host:x:password");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);

    // An id that matches nothing is no error and leaves the list as it was.
    ASSERT_TRUE(fx.call(state, "delete_host", R"({"id":"nobody"})"));
    EXPECT_EQ(ids_of(*fx.call(state, "list_hosts", "{}")), std::vector<std::string>{"y"});
}

TEST(HostCommands, ImportWithAnInvalidProfileSavesNone) {
    Fixture fx;
    auto state = fx.make_state();
    // The two good profiles stand before the bad one, so saving them one by one would leave a file
    // behind.
    auto imported = fx.call(state, "confirm_ssh_config_import",
                            R"({"profiles":[)" + profile_json("1") + "," + profile_json("2") + "," +
                                profile_json("3", "") + "]}");
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "name is empty or too long");
    EXPECT_FALSE(std::filesystem::exists(fx.folder / "hosts.json"));

    // An empty import is valid and still writes the file, now holding an empty list.
    ASSERT_TRUE(fx.call(state, "confirm_ssh_config_import", R"({"profiles":[]})"));
    EXPECT_EQ(*fx.call(state, "list_hosts", "{}"), "[]");
    EXPECT_TRUE(std::filesystem::exists(fx.folder / "hosts.json"));
}

// Overlapping changes must each start from the other's result: none may be lost.
TEST(HostCommands, OverlappingUpsertsLoseNothing) {
    Fixture fx;
    auto state = fx.make_state();
    // The calls start from a pool of their own, and co_spawn returns at once, so many can be under
    // way before the first result is fetched.
    runtime::WorkerPool callers(8);
    std::vector<std::future<CommandOutcome>> calls;
    for (int i = 0; i < 24; ++i) {
        auto body = json::parse(R"({"profile":)" + profile_json("h" + std::to_string(i)) + "}");
        CallContext call;
        call.args.command = "upsert_host";
        call.args.body = std::move(*body);
        // The lambda holds its own shared_ptr, which keeps the state alive until the call is done
        // with it.
        call.state = [state] { return state; };
        calls.push_back(
            asio::co_spawn(callers.executor(), run_command(std::move(call)), asio::use_future));
    }
    // get() waits for each call, so the list below is read only after the last of them has
    // finished.
    for (auto& call : calls) {
        auto outcome = call.get();
        ASSERT_TRUE(outcome) << outcome.error();
    }
    // An upsert that started from an old list would drop another's host and leave fewer than 24,
    // in the file or in memory.
    EXPECT_EQ(ids_of(*fx.call(state, "list_hosts", "{}")).size(), 24u);
    EXPECT_EQ(state->hosts->snapshot().size(), 24u);
}

TEST(HostCommands, SettingsAreSavedUnchanged) {
    Fixture fx;
    auto state = fx.make_state();
    // With no settings file the defaults are answered. Comparing whole texts also fixes the order
    // of the keys.
    EXPECT_EQ(*fx.call(state, "get_settings", "{}"),
              R"({"schema_version":1,"theme":"dark","default_keepalive_secs":30})");
    // The values are unusual on purpose: an unknown schema version, a theme outside ASCII and a
    // very short interval must come back without being corrected, limited or escaped.
    auto saved =
        fx.call(state, "update_settings",
                R"({"settings":{"schema_version":7,"theme":"紫","default_keepalive_secs":1}})");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*fx.call(state, "get_settings", "{}"),
              R"({"schema_version":7,"theme":"紫","default_keepalive_secs":1})");
}

TEST(HostCommands, PreviewReadsTheGivenConfiguration) {
    Fixture fx;
    auto state = fx.make_state();
    write_file(fx.folder / "config", "Host box\n  HostName box.example\n  User me\n");
    // The path is passed through a JSON library, which escapes whatever the temporary folder's
    // name contains.
    auto preview = fx.call(state, "preview_ssh_config_import",
                           nlohmann::json{{"path", (fx.folder / "config").string()}}.dump());
    ASSERT_TRUE(preview) << preview.error();
    auto parsed = nlohmann::json::parse(*preview);
    ASSERT_EQ(parsed["profiles"].size(), 1u);
    EXPECT_EQ(parsed["profiles"][0]["host"], "box.example");
    // The configuration sets no interval, so 30 is filled in; it is also the default that
    // get_settings reports.
    EXPECT_EQ(parsed["profiles"][0]["keepalive_secs"], 30);
    EXPECT_FALSE(std::filesystem::exists(fx.folder / "hosts.json"));
}

// A path from the page may only name a regular file of at most 1 MiB.
TEST(HostCommands, PreviewRefusesWhatIsNotASmallRegularFile) {
    Fixture fx;
    auto state = fx.make_state();
    // 1048577 bytes, one more than the limit of 1048576. A line starting with '#' is a comment in
    // this format, so only the size can be the reason for the refusal.
    write_file(fx.folder / "big", std::string((1u << 20) + 1, '#'));
    std::filesystem::create_directory(fx.folder / "dir");
    auto big = fx.call(state, "preview_ssh_config_import",
                       nlohmann::json{{"path", (fx.folder / "big").string()}}.dump());
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "configuration is too large");
    // Only the beginning is compared, since the detail after it depends on the cause.
    for (const auto& name : {"dir", "missing"}) {
        auto refused = fx.call(state, "preview_ssh_config_import",
                               nlohmann::json{{"path", (fx.folder / name).string()}}.dump());
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().rfind("I/O error: ", 0), 0u) << refused.error();
    }
    // Reading this device yields zeros without end, so a reader that waited for the end of the
    // file would not return.
    if (std::filesystem::exists("/dev/zero")) {
        auto device = fx.call(state, "preview_ssh_config_import", R"({"path":"/dev/zero"})");
        ASSERT_FALSE(device);
    }
}

}  // namespace
}  // namespace talvik::shell::testing

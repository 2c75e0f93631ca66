// The credential store against a real Secret Service (gnome-keyring in a private D-Bus session,
// see run_with_secret_service.sh), and without any session bus at all.
//
// Suites and the session each expects:
//   UnlockedKeyring      a fresh, unlocked login keyring as the default collection
//   LockedKeyring        the same; the test locks it itself
//   NoDefaultCollection  gnome-keyring without any login keyring
//   NoSessionBus         none needed: each case runs this executable again in an environment of
//                        its own (see the --probe options of main)

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/credentials/credential_store.hpp"
#include "support/run_program.hpp"
#include "support/temp_folder.hpp"

namespace talvik::model {
namespace {

namespace fs = std::filesystem;

// Start of the error texts expected below; the tests append the specific cause to it.
constexpr std::string_view unavailable = "credential store unavailable: ";

bool all_zero(const char* data, std::size_t size) {
    return std::all_of(data, data + size, [](char c) { return c == 0; });
}

// Folds a load into one optional. A failed load also returns nullopt, like a missing entry, but it
// has by then recorded a test failure, so the two cannot be confused in the results. The message
// reads error() only when the check fails.
std::optional<std::string> loaded_text(const CredentialStore& store, std::string_view account) {
    auto loaded = store.load(account);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().text();
    if (!loaded || !*loaded) {
        return std::nullopt;
    }
    return std::string((*loaded)->view());
}

// --- an independent client of the Secret Service: gdbus ------------------------------------

std::string gdbus_call(const std::string& method, const std::string& argument) {
    // Inside the talvik namespaces, testing means talvik::testing, which is why GoogleTest is
    // written ::testing in this code. A nonzero exit is recorded as a failure, and the output is
    // returned all the same.
    const auto result =
        testing::run_program({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                              "--object-path", "/org/freedesktop/secrets", "--method",
                              "org.freedesktop.Secret.Service." + method, argument});
    EXPECT_EQ(result.exit_code, 0) << method << ": " << result.err;
    return result.out;
}

// Takes what stands between the first and the last quote of the reply: "(objectpath '/a/b',)"
// gives /a/b. Without a pair of quotes the result is empty. A service with no default collection
// answers with the path "/".
std::string default_collection_path() {
    const std::string out = gdbus_call("ReadAlias", "default");
    const auto start = out.find('\'');
    const auto end = out.rfind('\'');
    return start == std::string::npos || end <= start ? std::string()
                                                      : out.substr(start + 1, end - start - 1);
}

struct FoundItems {
    int unlocked = 0;
    int locked = 0;
};

// Counts matches that do not overlap, since the search resumes behind each one. The needle must
// not be empty, or the position would never advance.
int count_in(std::string_view text, std::string_view needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Items of the default collection with our service and the account, as the service sees them.
FoundItems find_items(std::string_view account) {
    const std::string out = gdbus_call("SearchItems",
                                       "{'service': 'io.quillmar.talvik', "
                                       "'account': '" +
                                           std::string(account) + "'}");
    // "([objectpath '/a', ...], [objectpath '/b', ...])": unlocked items, then locked ones.
    const auto split = out.find("], ");
    // The opening quote and the closing slash tie the match to items directly in this collection:
    // '/c/login/ matches '/c/login/3' but not '/c/login2/3'. A reply of "([objectpath
    // '/c/login/3'], @ao [])" therefore counts as one unlocked and no locked item.
    const std::string collection = "'" + default_collection_path() + "/";
    return {
        count_in(std::string_view(out).substr(0, split), collection),
        split == std::string::npos ? 0 : count_in(std::string_view(out).substr(split), collection)};
}

void require_session_bus() {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run this suite through run_with_secret_service.sh";
}

// --- with an unlocked default collection ---------------------------------------------------

class UnlockedKeyring : public ::testing::Test {
  protected:
    void SetUp() override {
        require_session_bus();
        // An empty path means that the alias reply could not be read, so there would be no
        // collection to search.
        ASSERT_NE(default_collection_path(), "");
    }
    CredentialStore store_{std::string(app_identifier())};
};

TEST_F(UnlockedKeyring, StoresUnderTheServiceAndAccountInTheDefaultCollection) {
    ASSERT_TRUE(store_.store(password_account("host-1"), SecretString("hunter2")).has_value());

    // Looks through gdbus rather than through the store, so an entry saved under other attributes
    // or in another collection is noticed even if the store could load it back.
    const FoundItems found = find_items("host:host-1:password");
    EXPECT_EQ(found.unlocked, 1);
    EXPECT_EQ(found.locked, 0);
    EXPECT_EQ(loaded_text(store_, "host:host-1:password"), "hunter2");
    // The same host id has a separate account for its passphrase, which stays missing when only
    // the password is stored.
    EXPECT_EQ(loaded_text(store_, passphrase_account("host-1")), std::nullopt);
}

TEST_F(UnlockedKeyring, MissingEntriesLoadAsNoneAndRemoveSucceeds) {
    EXPECT_EQ(loaded_text(store_, password_account("never-written")), std::nullopt);
    // Removing what is not there counts as success, so callers need not load first.
    EXPECT_TRUE(store_.remove(password_account("never-written")).has_value());
    EXPECT_TRUE(store_.remove(passphrase_account("never-written")).has_value());
}

TEST_F(UnlockedKeyring, StoreReplacesTheSecretOfAnExistingEntry) {
    const auto account = passphrase_account("host-2");
    ASSERT_TRUE(store_.store(account, SecretString("first")).has_value());
    ASSERT_TRUE(store_.store(account, SecretString("second")).has_value());

    EXPECT_EQ(loaded_text(store_, account), "second");
    // One item, not two: the second store has to replace the first item, as a duplicate with the
    // same attributes would also load.
    EXPECT_EQ(find_items(account).unlocked, 1);
}

TEST_F(UnlockedKeyring, RoundTripsNonAsciiSecretsAndIdsWithColons) {
    // The ids "a:b" and "a" show that a colon in an id does not make two accounts collide. The
    // last pair has an empty id and an empty secret, which must load as an empty text and not as a
    // missing entry.
    const std::pair<std::string, std::string> cases[] = {
        {password_account("a:b"), "pässwörd 密码 🔑"},
        {password_account("a"), "plain"},
        {password_account("主机"), "with\nnew line and \t tab"},
        {password_account(""), ""},
    };
    for (const auto& [account, secret] : cases) {
        ASSERT_TRUE(store_.store(account, SecretString(secret)).has_value()) << account;
    }
    // Reading starts only after the last write, so an account that overwrote another one would
    // show up here.
    for (const auto& [account, secret] : cases) {
        EXPECT_EQ(loaded_text(store_, account), secret) << account;
    }
    EXPECT_EQ(find_items("host:a:b:password").unlocked, 1);
}

TEST_F(UnlockedKeyring, RemoveDeletesTheEntry) {
    const auto account = password_account("host-3");
    ASSERT_TRUE(store_.store(account, SecretString("gone soon")).has_value());
    ASSERT_TRUE(store_.remove(account).has_value());

    EXPECT_EQ(loaded_text(store_, account), std::nullopt);
    // Locked and unlocked items are added up, so an entry that is merely hidden by a lock does not
    // pass as removed.
    const FoundItems found = find_items(account);
    EXPECT_EQ(found.unlocked + found.locked, 0);
}

TEST_F(UnlockedKeyring, StoreWipesTheSecretItWasGiven) {
    SecretString secret("s3cret");
    secret.append(" grown past its first buffer so that spare capacity exists");
    // Noted before the call, because afterwards the secret is empty while the old buffer still has
    // to be inspected over its full capacity.
    const char* storage = secret.storage();
    const std::size_t capacity = secret.capacity();

    ASSERT_TRUE(store_.store(password_account("host-4"), std::move(secret)).has_value());

    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): store wipes in place
    EXPECT_TRUE(all_zero(storage, capacity));
}

TEST_F(UnlockedKeyring, TextThatIsNotUtf8FailsWithoutHarm) {
    // The bytes FF and FE never occur in UTF-8, so the account name cannot be valid text.
    const std::string account = password_account("bad\xff\xfe");
    const auto stored = store_.store(account, SecretString("x"));
    ASSERT_FALSE(stored.has_value());
    EXPECT_TRUE(stored.error().text().starts_with(unavailable));
    EXPECT_FALSE(store_.load(account).has_value());
    // The length of 20 covers 8 characters, the NUL and 11 more. Read as a C string, the account
    // would end at "host:nul" and name a different entry.
    EXPECT_FALSE(store_.remove(std::string("host:nul\0id:password", 20)).has_value());
}

TEST_F(UnlockedKeyring, CallsFromManyThreadsAtOnce) {
    constexpr int threads = 4;
    constexpr int rounds = 5;
    // One slot per thread, so the workers write without a lock. The assertions run on the main
    // thread after the workers have ended.
    std::vector<std::string> failures(threads);
    {
        // The inner scope matters: a jthread joins in its destructor, so leaving the scope waits
        // for the workers before failures is read.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop changes it while the workers run; the rest
            // is shared by reference.
            workers.emplace_back([&, t] {
                // Each thread keeps to its own account, so the text it loads must be the one it
                // has just stored, such as "2/3" for thread 2 in round 3. Any other text means
                // that calls got mixed up.
                const auto account = password_account("thread-" + std::to_string(t));
                for (int round = 0; round < rounds; ++round) {
                    const std::string text = std::to_string(t) + "/" + std::to_string(round);
                    auto stored = store_.store(account, SecretString(text));
                    auto loaded = store_.load(account);
                    if (!stored || !loaded || !*loaded || (*loaded)->view() != text) {
                        failures[t] = "round " + std::to_string(round) + " failed";
                        return;
                    }
                }
                if (!store_.remove(account)) {
                    failures[t] = "remove failed";
                }
            });
        }
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
    }
}

// --- with the default collection locked ---------------------------------------------------

// Stands in for the keyring's prompter (org.gnome.keyring.SystemPrompter, which would show the
// password dialog) on a thread of its own. When the keyring asks it to prompt, it either plays
// the user who types the keyring's password, unlocking the collection through gnome-keyring's
// own interface for that, or the user who cancels; either way it then ends the prompt.
class FakePrompter {
  public:
    enum class User { unlocks, refuses };

    // Returns only after run() has asked for the bus name and stored the outcome, so a test can
    // check owns_name() at once and then make the call that leads to a prompt.
    FakePrompter(User user, std::string collection)
        : user_(user), collection_(std::move(collection)), thread_([this] { run(); }) {
        std::unique_lock lock(mutex_);
        ready_changed_.wait(lock, [this] { return ready_; });
    }
    FakePrompter(const FakePrompter&) = delete;
    FakePrompter& operator=(const FakePrompter&) = delete;
    ~FakePrompter() {
        g_main_loop_quit(loop_);
        // The thread uses the members through run() and on_call(), so they may not be destroyed
        // before it has ended.
        thread_.join();
    }

    // Needs no lock: the value is written before ready_ is set, and the constructor has waited for
    // ready_ under the mutex.
    bool owns_name() const { return owns_name_; }
    int prompts() const { return prompts_.load(); }
    // Why the collection could not be unlocked when the user typed the password, if it could not.
    std::string unlock_failure() const {
        std::lock_guard lock(mutex_);
        return unlock_failure_;
    }

  private:
    // None of the methods has an out argument, so an empty reply is a valid answer to each of
    // them.
    static constexpr const char* interface_xml =
        "<node><interface name='org.gnome.keyring.internal.Prompter'>"
        "<method name='BeginPrompting'><arg type='o' name='callback' direction='in'/></method>"
        "<method name='PerformPrompt'><arg type='o' name='callback' direction='in'/>"
        "<arg type='s' name='type' direction='in'/>"
        "<arg type='a{sv}' name='properties' direction='in'/>"
        "<arg type='s' name='exchange' direction='in'/></method>"
        "<method name='StopPrompting'><arg type='o' name='callback' direction='in'/></method>"
        "</interface></node>";

    void run() {
        GMainContext* context = g_main_context_new();
        // Has to come before the object is registered: GDBus delivers an object's method calls in
        // the context that is the thread's default at registration. That brings them to the loop
        // run below, and so to this thread.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakePrompter::on_call, nullptr, nullptr, {}};
        // The object is exported before the name is requested, so whoever finds the name on the
        // bus also finds the object behind it. The this pointer comes back to on_call() as its
        // data argument.
        const guint object =
            g_dbus_connection_register_object(bus, "/org/gnome/keyring/Prompter",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        // With the do-not-queue flag, a name that already belongs to another program is refused
        // instead of waited for. A refusal or a failed call leaves owns_name_ false, since only a
        // reply of 1 counts.
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName",
            g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 reply = 0;
        if (owned != nullptr) {
            g_variant_get(owned, "(u)", &reply);
            g_variant_unref(owned);
        }
        // Set before the loop starts, because unlock_the_collection() uses it from within a call
        // that the loop delivers.
        bus_ = bus;
        {
            std::lock_guard lock(mutex_);
            owns_name_ = reply == 1;  // the primary owner
            ready_ = true;
        }
        ready_changed_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_connection_unregister_object(bus, object);
        g_dbus_node_info_unref(node);
        g_object_unref(bus);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // What the user would do at the password dialog: type the keyring's password. A session
    // of the plain kind carries it as it stands.
    void unlock_the_collection() {
        // Runs on the prompter's thread from within on_call(), so the attempt to unlock is over
        // before the keyring gets its answer to BeginPrompting. The calls here block that thread
        // until the service replies.
        GVariant* opened = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.freedesktop.Secret.Service", "OpenSession",
            g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (opened == nullptr) {
            std::lock_guard lock(mutex_);
            unlock_failure_ = "no session with the Secret Service";
            return;
        }
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        // The & makes session a pointer into opened instead of a copy, so opened must stay
        // referenced until the session path has been used. output is a reference of its own and is
        // released separately.
        g_variant_get(opened, "(v&o)", &output, &session);
        // As run_with_secret_service.sh gave it to the keyring: echo's line feed included.
        static constexpr char password[] = "talvik-test-password\n";
        // A secret in the Secret Service's form: session, parameters, value and content type. The
        // parameters are empty for a plain session. The length drops the C terminator but keeps
        // the line feed. The new variant is floating and is taken over by the call's arguments
        // below, so it is not released here.
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1),
            "text/plain");
        GError* error = nullptr;
        GVariant* unlocked = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", collection_.c_str(), secret), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (unlocked != nullptr) g_variant_unref(unlocked);
        // The message is copied into the string before the error that owns it is freed. The lock
        // is needed because the test reads the text from its own thread.
        if (error != nullptr) {
            std::lock_guard lock(mutex_);
            unlock_failure_ = error->message;
            g_error_free(error);
        }
        g_variant_unref(output);
        g_variant_unref(opened);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer data) {
        // The pointer given at registration; a static function is needed since GDBus takes a plain
        // C callback.
        auto* self = static_cast<FakePrompter*>(data);
        if (g_strcmp0(method, "BeginPrompting") == 0) {
            // Counted before the unlock attempt, so a prompt is recorded whether or not unlocking
            // works.
            ++self->prompts_;
            if (self->user_ == User::unlocks) self->unlock_the_collection();
            // No dialog follows: the prompt ends here, as a dismissed one does.
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.gnome.keyring.Prompter.Dismissed", "no dialog in this test");
            // An invocation may be answered only once, and the error above was the answer.
            return;
        }
        // PerformPrompt and StopPrompting are only acknowledged, with an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    User user_;
    std::string collection_;
    GDBusConnection* bus_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // Guards ready_, owns_name_ and unlock_failure_ where the prompter's thread writes them;
    // mutable so that the const unlock_failure() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable ready_changed_;
    std::string unlock_failure_;
    bool ready_ = false;
    bool owns_name_ = false;
    std::atomic<int> prompts_{0};
    // Declared last on purpose: members are initialised in order of declaration, and the thread
    // starts using the others as soon as it exists.
    std::thread thread_;
};

// Records the Secret Service's Unlock calls on the bus, whoever makes them, with dbus-monitor.
class UnlockCallRecorder {
  public:
    UnlockCallRecorder() {
        const std::string log = log_.string();
        // The match rule limits the log to Unlock calls on the service interface, so the look-ups
        // that gdbus makes do not appear in it.
        const char* argv[] = {"dbus-monitor", "--session",
                              "type='method_call',interface='org.freedesktop.Secret.Service',"
                              "member='Unlock'",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the monitor's standard output to the log file, which the recorder then reads while
        // the monitor is still writing.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnp(&pid_, "dbus-monitor", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // It is listening once the bus has told it its name.
        for (int i = 0; i < 100 && read_log().find("NameAcquired") == std::string::npos; ++i) {
            // At most 100 waits of 50 ms, so about five seconds. The constructor returns even if
            // the monitor never gets ready, which is why the fixture checks listening().
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    UnlockCallRecorder(const UnlockCallRecorder&) = delete;
    UnlockCallRecorder& operator=(const UnlockCallRecorder&) = delete;
    ~UnlockCallRecorder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Reads the log again instead of remembering how the constructor's wait ended.
    bool listening() const { return read_log().find("NameAcquired") != std::string::npos; }
    // The Unlock calls seen so far, and the object paths they named.
    int unlock_calls() const { return count_in(read_log(), "member=Unlock"); }
    std::string log() const { return read_log(); }

  private:
    // Reads the whole file afresh on each call, so the text grows as calls arrive. A log that does
    // not exist yet gives an empty text.
    std::string read_log() const {
        std::ifstream in(log_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Must stay above log_, whose initialiser uses it. The destructor's body stops the monitor
    // before the folder goes away.
    talvik::testing::TempFolder folder_{"talvik-dbus-monitor-"};
    fs::path log_ = folder_ / "monitor.log";
    pid_t pid_ = -1;
};

class LockedKeyring : public ::testing::Test {
  protected:
    void SetUp() override {
        require_session_bus();
        collection_ = default_collection_path();
        ASSERT_NE(collection_, "");
        // A case before may have left the collection locked with the secret in it.
        if (find_items(account_).locked == 0) {
            // The store needs an unlocked collection, so the secret is written first and the
            // collection locked afterwards. When an earlier case has left the item locked, both
            // steps are skipped; storing again would itself ask for an unlock.
            ASSERT_TRUE(store_.store(account_, SecretString("kept")).has_value());
            gdbus_call("Lock", "[objectpath '" + collection_ + "']");
        }
        // Makes sure that the case starts with exactly one locked item, whichever way was taken
        // above.
        ASSERT_EQ(find_items(account_).locked, 1);
        ASSERT_TRUE(recorder_.listening()) << recorder_.log();
    }

    const CredentialStore store_{std::string(app_identifier())};
    const std::string account_ = password_account("host-1");
    std::string collection_;
    // Constructed with the fixture, before SetUp(), so an Unlock call made during SetUp() would be
    // counted as well.
    UnlockCallRecorder recorder_;
};

// The user refuses to unlock: the call reports the locked collection and changes nothing. A
// locked collection would otherwise make the look-up find nothing and the delete succeed.
TEST_F(LockedKeyring, ARefusedUnlockIsReportedAsUnavailableAndKeepsTheSecret) {
    // Has to exist before the first call to the store, as it answers the prompts that the calls
    // lead to.
    const FakePrompter user(FakePrompter::User::refuses, collection_);
    ASSERT_TRUE(user.owns_name());

    const std::string cause = "the default collection of the Secret Service is locked";
    const auto loaded = store_.load(account_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(), std::string(unavailable) + cause);
    // The error for remove carries an extra phrase between the common prefix and the cause; load
    // and store do not have it.
    const auto removed = store_.remove(account_);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().text(),
              std::string(unavailable) + "secret storage is not accessible: " + cause);
    const auto stored = store_.store(account_, SecretString("replacement"));
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().text(), std::string(unavailable) + cause);

    // Each call asked the service to unlock the collection, and the keyring asked the user.
    EXPECT_EQ(recorder_.unlock_calls(), 3) << recorder_.log();
    // The log also has to name the collection, which shows that the Unlock calls were about this
    // one.
    EXPECT_NE(recorder_.log().find(collection_), std::string::npos) << recorder_.log();
    EXPECT_EQ(user.prompts(), 3);
    // The item is still there and still locked after the refused remove and store.
    EXPECT_EQ(find_items(account_).locked, 1);
}

// The user types the keyring's password at the prompt: the call goes on with the unlocked
// collection.
TEST_F(LockedKeyring, AnUnlockTheUserGrantsLetsTheCallGoOn) {
    const FakePrompter user(FakePrompter::User::unlocks, collection_);
    ASSERT_TRUE(user.owns_name());

    // The secret comes from SetUp(), so this value shows that the load continued after the unlock
    // instead of reporting an empty result.
    EXPECT_EQ(loaded_text(store_, account_), "kept");
    EXPECT_EQ(user.unlock_failure(), "");
    EXPECT_EQ(recorder_.unlock_calls(), 1) << recorder_.log();
    EXPECT_EQ(user.prompts(), 1);
    // The collection stays unlocked after the case; the next SetUp() finds no locked item, then
    // stores and locks again.
    EXPECT_EQ(find_items(account_).unlocked, 1);
}

// --- with no default collection -------------------------------------------------------------

TEST(NoDefaultCollection, IsReportedAsUnavailable) {
    require_session_bus();
    // "/" is the reply for an alias that points to no collection. It confirms that the session is
    // set up as the test needs.
    ASSERT_EQ(default_collection_path(), "/");
    const CredentialStore store{std::string(app_identifier())};
    const std::string cause = "the Secret Service has no default collection";

    const auto loaded = store.load(password_account("host-1"));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(), std::string(unavailable) + cause);
    const auto stored = store.store(password_account("host-1"), SecretString("x"));
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().text(), std::string(unavailable) + cause);
    const auto removed = store.remove(password_account("host-1"));
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().text(),
              std::string(unavailable) + "secret storage is not accessible: " + cause);
}

// --- without a session bus -----------------------------------------------------------------

struct ChildResult {
    // Stays -1 when the child could not be started, and is also -1 when a signal ended it.
    int exit_code = -1;
    std::string out;
};

// Runs this executable again with exactly the given environment (plus the sanitizer options).
ChildResult run_self(const std::vector<std::string>& args, std::vector<std::string> env) {
    // The child gets none of the parent's variables by itself, so the options of a sanitizer build
    // are handed on by name, where set.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    // The link leads to the running binary, so the child is the same program whatever argv[0] or
    // PATH say.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The pointers refer to self, args and env, so these must outlive the spawn call. The cast is
    // needed only because posix_spawn takes char* entries.
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes into the pipe; standard error stays where the parent has it. The
    // child's copy of the read end is closed, and its input comes from /dev/null.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    ChildResult result;
    char buffer[4096];
    // Reads to the end of the stream, which can come only because the parent closed its own write
    // end first. Draining the pipe before waiting also keeps a child with much output from
    // blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    // No child exists in this case, so there is nothing to wait for.
    if (spawned != 0) return result;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class NoSessionBus : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder_ / "bin");
        fs::create_directories(folder_ / "run");
        // Owner-only access, as is expected of an XDG runtime directory.
        fs::permissions(folder_ / "run", fs::perms::owner_all);
        // Stands in for dbus-launch: records that someone tried to autolaunch a bus.
        std::ofstream(folder_ / "bin" / "dbus-launch")
            << "#!/bin/sh\necho \"$@\" >> '" << marker().string() << "'\nexit 1\n";
        fs::permissions(folder_ / "bin" / "dbus-launch", fs::perms::owner_all);
    }

    fs::path marker() const { return folder_ / "dbus-launch-was-run"; }

    // The environment of a desktop session without a bus; extra entries are appended.
    std::vector<std::string> environment(std::vector<std::string> extra) const {
        std::vector<std::string> env{"PATH=" + (folder_ / "bin").string() + ":/usr/bin:/bin",
                                     "HOME=" + folder_.path().string(),
                                     "XDG_RUNTIME_DIR=" + (folder_ / "run").string()};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // Runs load, store and remove in a child; each must fail as the store being unavailable.
    void expect_every_call_unavailable(const std::vector<std::string>& env,
                                       std::string_view because,
                                       const std::vector<std::string>& args = {}) {
        std::vector<std::string> probe{"--probe-credential-store"};
        probe.insert(probe.end(), args.begin(), args.end());
        const ChildResult child = run_self(probe, env);
        // The probe exits with 0 even when its calls fail, so another code means that it crashed
        // or did not start.
        ASSERT_EQ(child.exit_code, 0) << child.out;
        for (const char* operation : {"load", "store", "remove"}) {
            // For load and a missing bus this gives "load: credential store unavailable: no D-Bus
            // session bus: ". It is searched for as a part of the output, so whatever detail
            // follows is not compared. A call that succeeded prints "ok " after the colon and does
            // not match.
            const std::string expected =
                std::string(operation) + ": " + std::string(unavailable) + std::string(because);
            EXPECT_NE(child.out.find(expected), std::string::npos)
                << "missing \"" << expected << "\" in:\n"
                << child.out;
        }
        EXPECT_FALSE(fs::exists(marker())) << "a bus was autolaunched";
    }

    testing::TempFolder folder_{"talvik-nobus-"};
};

TEST_F(NoSessionBus, AddressOfAMissingSocketFailsAtOnce) {
    // The folder is new for each case and nothing creates this socket, so connecting has to fail.
    const std::string address = "unix:path=" + (folder_ / "no-such-socket").string();
    expect_every_call_unavailable(environment({"DBUS_SESSION_BUS_ADDRESS=" + address}),
                                  "cannot connect to the D-Bus session bus: ");
}

TEST_F(NoSessionBus, UnsetAddressWithoutDisplayFailsAtOnce) {
    expect_every_call_unavailable(environment({}), "no D-Bus session bus: ");
}

TEST_F(NoSessionBus, UnsetAddressWithADisplayNeverAutolaunches) {
    // The check that the stand-in works: GLib left to itself does try to autolaunch here.
    const ChildResult glib = run_self({"--probe-glib-session-bus"}, environment({"DISPLAY=:97"}));
    EXPECT_EQ(glib.exit_code, 0) << glib.out;
    ASSERT_TRUE(fs::exists(marker())) << "GLib did not autolaunch; the stand-in proves nothing";
    // expect_every_call_unavailable() fails if the marker exists, so the trace of the control run
    // has to go first.
    fs::remove(marker());

    expect_every_call_unavailable(environment({"DISPLAY=:97"}), "no D-Bus session bus: ");
}

TEST_F(NoSessionBus, AutolaunchAddressIsNotUsed) {
    // Here the address is set, but it asks for an autolaunch itself. It must be treated like an
    // unset one, and the marker must not appear.
    expect_every_call_unavailable(
        environment({"DISPLAY=:97", "DBUS_SESSION_BUS_ADDRESS=autolaunch:"}),
        "no D-Bus session bus: ");
}

TEST_F(NoSessionBus, PeerThatNeverAnswersIsGivenUp) {
    // Accepted by the kernel's backlog, never read: the authentication handshake stalls.
    const std::string path = (folder_ / "silent").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so at least one zero byte of the zeroed address remains behind the path as
    // its terminator.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 8), 0);

    // "300" reaches the probe as argv[2] and becomes the connect limit in milliseconds, which the
    // expected message then quotes. The socket stays open until the child has finished, so the
    // peer is silent rather than gone.
    expect_every_call_unavailable(
        environment({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + path}),
        "cannot connect to the D-Bus session bus: no answer within 300 ms", {"300"});
    ::close(fd);
}

// --- child modes -----------------------------------------------------------------------------

void print_outcome(std::string_view operation, bool ok, const std::string& detail) {
    // One line per operation: "load: ok " on success, otherwise "load: " and the error text.
    // expect_every_call_unavailable() searches for exactly this form.
    std::cout << operation << ": " << (ok ? "ok " : "") << detail << "\n";
}

// Runs the three operations once against the session's store and prints each outcome.
int probe_credential_store(int argc, char** argv) {
    // argv[1] is the mode itself, so a limit can only be the second argument; without one the
    // default limit applies.
    const auto limit =
        argc > 2 ? std::chrono::milliseconds(std::atoi(argv[2])) : secret_service_connect_limit;
    const CredentialStore store(std::string(app_identifier()), make_secret_service_facade(limit));
    const auto loaded = store.load(password_account("probe"));
    // error() may be read only when there is no value, hence the choice made here and for the
    // other two operations.
    print_outcome("load", loaded.has_value(), loaded ? "" : loaded.error().text());
    const auto stored = store.store(password_account("probe"), SecretString("probe"));
    print_outcome("store", stored.has_value(), stored ? "" : stored.error().text());
    const auto removed = store.remove(password_account("probe"));
    print_outcome("remove", removed.has_value(), removed ? "" : removed.error().text());
    return 0;
}

// What GLib does on its own when asked for the session bus.
int probe_glib_session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // On failure g_bus_get_sync() returns null and sets the error, so exactly one of the two can
    // be printed.
    std::cout << (bus != nullptr ? "connected" : error->message) << "\n";
    if (bus != nullptr) g_object_unref(bus);
    if (error != nullptr) g_error_free(error);
    return 0;
}

}  // namespace
}  // namespace talvik::model

int main(int argc, char** argv) {
    // The probe modes are handled before GoogleTest starts, so a child started by run_self() makes
    // its calls and exits instead of running the tests again.
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--probe-credential-store") {
        return talvik::model::probe_credential_store(argc, argv);
    }
    if (mode == "--probe-glib-session-bus") {
        return talvik::model::probe_glib_session_bus();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

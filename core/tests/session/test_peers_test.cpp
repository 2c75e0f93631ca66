// The peers that the session tests talk to, shown working with libssh's own client and with
// OpenSSH's ssh: the root sshd with a PAM test user (password, keyboard-interactive, publickey
// only, SHA-1 RSA host key only, changed host keys), and our libssh test server (exact
// server-sig-algs, keyboard-interactive rounds, none, keepalives, output order, pty and shell).

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/run_program.hpp"
#include "support/ssh_test_server.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_folder.hpp"
#include "support/test_user.hpp"

namespace {

using talvik::testing::generate_key;
using talvik::testing::KeyboardInteractiveRound;
using talvik::testing::run_program;
using talvik::testing::ShellStep;
using talvik::testing::SshdOptions;
using talvik::testing::SshdServer;
using talvik::testing::SshTestServer;
using talvik::testing::SshTestServerRecord;
using talvik::testing::SshTestServerScript;
using talvik::testing::TempFolder;
using talvik::testing::TestUser;
using namespace std::chrono_literals;

// A safety net for every wait below; reaching it means a hang, not slowness.
constexpr auto wait_limit = 20s;

// ---- A small blocking libssh client -------------------------------------------------------

struct SessionFree {
    // Disconnecting also releases the channels libssh still holds for the session, so a Channel
    // has to be destroyed before the Session it was opened on. unique_ptr skips the deleter for a
    // null pointer, so a failed connect needs no special case.
    void operator()(ssh_session session) const {
        ssh_disconnect(session);
        ssh_free(session);
    }
};
using Session = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree>;

struct ChannelFree {
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelFree>;

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

// Connects and runs the key exchange; the session is not authenticated yet.
// `host_keys` and `publickey_types` set SSH_OPTIONS_HOSTKEYS and
// SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES when not empty.
std::pair<Session, std::string> connect_client(const std::string& host, std::uint16_t port,
                                               const std::string& user,
                                               const std::string& host_keys = "",
                                               const std::string& publickey_types = "") {
    Session session(ssh_new());
    // libssh reads option values through untyped pointers and expects an int for the port and a
    // long for the timeout. Passing the address of the 16-bit parameter would make it read beyond
    // the variable.
    const int port_number = port;
    const bool no = false;
    const long timeout_seconds = 20;
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port_number);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, user.c_str());
    // Without this ssh_connect would also read the user's and the system's ssh configuration.
    // Together with the empty known-hosts files it keeps the outcome independent of the machine
    // the test runs on.
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout_seconds);
    if (!host_keys.empty()) {
        ssh_options_set(session.get(), SSH_OPTIONS_HOSTKEYS, host_keys.c_str());
    }
    if (!publickey_types.empty()) {
        ssh_options_set(session.get(), SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES,
                        publickey_types.c_str());
    }
    // The error text belongs to the session, so it is copied into the returned string before the
    // local Session is destroyed. Callers test the first member and print the second.
    if (ssh_connect(session.get()) != SSH_OK) {
        return {nullptr, ssh_get_error(session.get())};
    }
    return {std::move(session), std::string()};
}

// The base64 field of the key the server presented.
std::string server_key_base64(ssh_session session) {
    // The caller owns the key that libssh hands out, hence the Key wrapper, and the exported text
    // needs libssh's own free function. A failure gives an empty string, which can't match the key
    // field of a real public line.
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) {
        return {};
    }
    Key owned(key);
    char* text = nullptr;
    ssh_pki_export_pubkey_base64(key, &text);
    std::string base64 = text ? text : "";
    ssh_string_free_char(text);
    return base64;
}

// A public key line reads "type base64 comment", and the second word is returned. That makes it
// comparable with server_key_base64(), which yields neither type nor comment. A line with fewer
// than two words gives an empty string.
std::string base64_field(const std::string& public_line) {
    std::istringstream words(public_line);
    std::string type;
    std::string base64;
    words >> type >> base64;
    return base64;
}

// The methods the server lists after refusing `none`.
int methods_after_none(ssh_session session) {
    // libssh learns the list of methods from the server's refusal, so the attempt with none has to
    // come before the list is read. The result is a bit mask of SSH_AUTH_METHOD values.
    ssh_userauth_none(session, nullptr);
    return ssh_userauth_list(session, nullptr);
}

struct InfoRequest {
    std::string name;
    std::string instruction;
    std::vector<std::pair<std::string, bool>> questions;  // text, echo
};

// Answers keyboard-interactive info requests from the list of answer sets, one set per request;
// when the sets run out every further question gets an empty answer, until `max_rounds`.
std::pair<int, std::vector<InfoRequest>> keyboard_interactive(
    ssh_session session, const std::vector<std::vector<std::string>>& answer_sets,
    std::size_t max_rounds = 10) {
    std::vector<InfoRequest> seen;
    // The first call starts the method and fetches the first request. Each later call sends the
    // answers set in between and fetches whatever follows: another request, success or denial.
    int result = ssh_userauth_kbdint(session, nullptr, nullptr);
    // On reaching max_rounds the loop stops with SSH_AUTH_INFO still in result. One more request
    // has then been received than is stored in seen, and it stays unanswered.
    while (result == SSH_AUTH_INFO && seen.size() < max_rounds) {
        InfoRequest request;
        request.name = ssh_userauth_kbdint_getname(session);
        request.instruction = ssh_userauth_kbdint_getinstruction(session);
        const int count = ssh_userauth_kbdint_getnprompts(session);
        const auto* answers =
            seen.size() < answer_sets.size() ? &answer_sets[seen.size()] : nullptr;
        for (int i = 0; i < count; ++i) {
            char echo = 0;
            const std::string text = ssh_userauth_kbdint_getprompt(session, i, &echo);
            request.questions.emplace_back(text, echo != 0);
            // A missing answer becomes an empty one. With the sets {{"pw"}}, the first request's
            // first question gets "pw", while a second question in it, or anything in a second
            // request, gets "".
            const std::string answer =
                answers && static_cast<std::size_t>(i) < answers->size() ? (*answers)[i] : "";
            ssh_userauth_kbdint_setanswer(session, i, answer.c_str());
        }
        seen.push_back(std::move(request));
        // Also needed when the request held no questions: the server still waits for a response,
        // here an empty one, before it decides.
        result = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    return {result, seen};
}

// Returns null both when the channel can't be created and when the server refuses it; in the
// second case the wrapper frees the channel on the way out.
Channel open_session_channel(ssh_session session) {
    Channel channel(ssh_channel_new(session));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK) {
        return nullptr;
    }
    return channel;
}

// Runs a command and collects its standard output until the channel ends.
std::string run_command(ssh_session session, const std::string& command) {
    // A failed start returns a bracketed message instead of output, so the caller's comparison
    // fails and prints libssh's reason with it.
    Channel channel = open_session_channel(session);
    if (!channel || ssh_channel_request_exec(channel.get(), command.c_str()) != SSH_OK) {
        return "<exec failed: " + std::string(ssh_get_error(session)) + ">";
    }
    std::string out;
    char buffer[4096];
    int n = 0;
    // Reads standard output only. Any result that isn't positive ends the loop, whether it is the
    // end of the channel, an error or 20 seconds of silence, and what was collected so far is
    // returned.
    while ((n = ssh_channel_read_timeout(channel.get(), buffer, sizeof buffer, 0, 20000)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Reads standard output until it contains `wanted`, the channel ends, or the limit passes.
std::string read_until(ssh_channel channel, const std::string& wanted, std::string& seen) {
    // The text in seen carries over between calls. A string that already arrived with an earlier
    // read is found without touching the channel, and one split over two reads is still matched,
    // because the search covers the whole text.
    const auto deadline = std::chrono::steady_clock::now() + wait_limit;
    char buffer[4096];
    while (seen.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 200);
        // Zero bytes alone only mean that 200 ms passed without data, so reading goes on until the
        // deadline; zero together with end of file means that nothing more will come.
        if (n < 0 || (n == 0 && ssh_channel_is_eof(channel))) {
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

// What a client channel received, in arrival order: runs of standard output (false) and
// standard error (true), consecutive bytes of one stream joined.
struct ArrivalLog {
    std::vector<std::pair<bool, std::string>> runs;
    // Empty until a status arrives, which keeps "no status received" apart from an exit status of
    // 0.
    std::optional<int> exit_status;
    bool eof = false;
    bool closed = false;

    // Joining makes the result independent of how the data was cut into packets: "a" and "b" on
    // standard output, then "c" on standard error, give {false, "ab"} and {true, "c"}. A megabyte
    // sent in many packets is likewise one run.
    void add(bool is_stderr, const char* data, std::size_t length) {
        if (runs.empty() || runs.back().first != is_stderr) {
            runs.emplace_back(is_stderr, std::string());
        }
        runs.back().second.append(data, length);
    }
};

// Reads a channel through libssh's callbacks, which see both streams in the order the server
// sent them, until the server closes it.
class OrderedReader {
  public:
    // libssh keeps the address of callbacks_, and the callbacks reach log_ through userdata. Both
    // must therefore stay where they are while registered, which is why copying is disabled. The
    // lambdas capture nothing, as only then do they convert to plain C function pointers.
    OrderedReader(ssh_session session, ssh_channel channel) : session_(session), channel_(channel) {
        callbacks_.userdata = &log_;
        callbacks_.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t length,
                                              int is_stderr, void* log) {
            static_cast<ArrivalLog*>(log)->add(is_stderr != 0, static_cast<const char*>(data),
                                               length);
            // The returned count tells libssh how many bytes were consumed. With a smaller number
            // the rest would stay in the channel's buffer instead of counting as taken.
            return static_cast<int>(length);
        };
        callbacks_.channel_eof_function = [](ssh_session, ssh_channel, void* log) {
            static_cast<ArrivalLog*>(log)->eof = true;
        };
        callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* log) {
            static_cast<ArrivalLog*>(log)->closed = true;
        };
        callbacks_.channel_exit_status_function = [](ssh_session, ssh_channel, int status,
                                                     void* log) {
            static_cast<ArrivalLog*>(log)->exit_status = status;
        };
        // Fills in the structure's size field, which libssh uses to tell which callbacks are
        // present, so it has to run before the structure is registered.
        ssh_callbacks_init(&callbacks_);
        ssh_add_channel_callbacks(channel_, &callbacks_);
    }
    OrderedReader(const OrderedReader&) = delete;
    OrderedReader& operator=(const OrderedReader&) = delete;
    // Takes the pointers back before callbacks_ and log_ disappear. The channel must still exist
    // at this point, so a reader has to be destroyed before its channel, for instance by being
    // declared after it.
    ~OrderedReader() { ssh_remove_channel_callbacks(channel_, &callbacks_); }

    // Returns a reference into the reader, valid only as long as the reader is. On a timeout or a
    // lost connection the log comes back with closed still false.
    const ArrivalLog& read_to_close() {
        const auto deadline = std::chrono::steady_clock::now() + wait_limit;
        while (!log_.closed && std::chrono::steady_clock::now() < deadline) {
            // The poll is there to make libssh process incoming packets, which runs the callbacks.
            // Slices of 100 ms let the deadline be checked in between. An end-of-file result
            // doesn't stop the loop, because the close message follows it.
            if (ssh_channel_poll_timeout(channel_, 100, 0) == SSH_ERROR ||
                !ssh_is_connected(session_)) {
                break;
            }
        }
        return log_;
    }

  private:
    ssh_session session_;
    ssh_channel channel_;
    ssh_channel_callbacks_struct callbacks_{};
    ArrivalLog log_;
};

// OpenSSH's client, told to trust whatever key the server shows and to ask nothing.
std::vector<std::string> openssh_client(std::uint16_t port, std::vector<std::string> extra) {
    // Ignores the user's configuration, agent and known hosts. The DEBUG3 level matters to the
    // tests as well: they search standard error for the server-sig-algs line and for packet types,
    // which ssh prints only when debugging.
    std::vector<std::string> argv = {"ssh",
                                     "-F",
                                     "/dev/null",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "IdentityAgent=none",
                                     "-o",
                                     "IdentitiesOnly=yes",
                                     "-o",
                                     "LogLevel=DEBUG3",
                                     "-p",
                                     std::to_string(port),
                                     "-l",
                                     "tester"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// The listing itself holds a descriptor open and is counted too. That is the same in each call, so
// only the comparison of two results means something, not the number alone.
std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Linux shows one entry per thread of the process here, including the calling thread.
std::size_t running_threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// ---- Root sshd with a PAM test user -------------------------------------------------------

SshdOptions pam_options() {
    SshdOptions options;
    options.host_key_types = {"ed25519"};
    options.use_test_user = true;
    options.password_authentication = true;
    options.kbd_interactive_authentication = true;
    return options;
}

std::unique_ptr<SshdServer> start_sshd(const SshdOptions& options) {
    // The message after << is evaluated only if the check fails, so error() isn't asked of a
    // server that started.
    auto started = SshdServer::start(options);
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
}

// The output expected from "id -un; pwd", one line each. It shows that the login ended up as the
// right account and that sshd changed to its home directory.
std::string who_and_where(const SshdServer& server) {
    return server.user() + "\n" + server.test_user()->home().string() + "\n";
}

TEST(RootSshd, PasswordLoginThroughPamAsTheTestUser) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    auto server = start_sshd(pam_options());
    ASSERT_TRUE(server);
    // Preconditions for the rest: with an empty password or with root as the user, the logins
    // below would say little about an ordinary account.
    ASSERT_FALSE(server->password().empty());
    ASSERT_NE(server->user(), "root");

    auto [session, error] = connect_client(server->host(), server->port(), server->user());
    ASSERT_TRUE(session) << error;
    // Single bits are tested because this server may offer further methods as well; the
    // publickey-only test compares the whole mask instead.
    const int methods = methods_after_none(session.get());
    EXPECT_TRUE(methods & SSH_AUTH_METHOD_PASSWORD);
    EXPECT_TRUE(methods & SSH_AUTH_METHOD_INTERACTIVE);
    // The wrong password comes first on the same connection, which also shows that a denial leaves
    // the session usable for another attempt.
    EXPECT_EQ(ssh_userauth_password(session.get(), nullptr, "not-the-password"), SSH_AUTH_DENIED);
    ASSERT_EQ(ssh_userauth_password(session.get(), nullptr, server->password().c_str()),
              SSH_AUTH_SUCCESS)
        << ssh_get_error(session.get()) << server->log();
    EXPECT_EQ(run_command(session.get(), "id -un; pwd"), who_and_where(*server));
}

TEST(RootSshd, KeyboardInteractiveThroughPamAsksForThePassword) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    auto server = start_sshd(pam_options());
    ASSERT_TRUE(server);

    {
        // The wrong answer gets a connection of its own, closed at the end of the block, so the
        // successful login below starts without any failed attempts behind it.
        auto [session, error] = connect_client(server->host(), server->port(), server->user());
        ASSERT_TRUE(session) << error;
        // Only one answer set is given. If PAM asks again after "wrong", the helper replies with
        // empty answers until the server denies the method, or gives up after ten requests.
        const auto [result, requests] = keyboard_interactive(session.get(), {{"wrong"}});
        EXPECT_EQ(result, SSH_AUTH_DENIED);
    }
    auto [session, error] = connect_client(server->host(), server->port(), server->user());
    ASSERT_TRUE(session) << error;
    const auto [result, requests] = keyboard_interactive(session.get(), {{server->password()}});
    ASSERT_EQ(result, SSH_AUTH_SUCCESS) << ssh_get_error(session.get()) << server->log();
    // PAM asks one hidden question; OpenSSH may follow it with an empty info request.
    ASSERT_FALSE(requests.empty());
    // Stops the test unless there is exactly one question, since the next two checks index into
    // the list.
    ASSERT_EQ(requests[0].questions.size(), 1u);
    EXPECT_EQ(requests[0].questions[0].first, "Password: ");
    EXPECT_FALSE(requests[0].questions[0].second);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_TRUE(requests[i].questions.empty());
    }
    EXPECT_EQ(run_command(session.get(), "id -un; pwd"), who_and_where(*server));
}

TEST(RootSshd, PublickeyOnlyServerOffersNothingElse) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    TempFolder client("talvik-peers-client-");
    const auto public_line = generate_key(client / "id_ed25519", "ed25519");
    ASSERT_TRUE(public_line) << public_line.error();
    SshdOptions options;
    options.host_key_types = {"ed25519"};
    options.use_test_user = true;
    options.authentication_methods = "publickey";
    options.authorized_keys = {*public_line};
    auto server = start_sshd(options);
    ASSERT_TRUE(server);

    auto [session, error] = connect_client(server->host(), server->port(), server->user());
    ASSERT_TRUE(session) << error;
    // Equality with the whole mask is the point here: a bit test would still pass if the server
    // offered passwords too.
    EXPECT_EQ(methods_after_none(session.get()), SSH_AUTH_METHOD_PUBLICKEY);
    ssh_key key = nullptr;
    // The null arguments mean no passphrase, no callback to ask for one and no callback data, so
    // the key file has to be unencrypted.
    ASSERT_EQ(ssh_pki_import_privkey_file((client / "id_ed25519").c_str(), nullptr, nullptr,
                                          nullptr, &key),
              SSH_OK);
    Key owned(key);
    ASSERT_EQ(ssh_userauth_publickey(session.get(), nullptr, key), SSH_AUTH_SUCCESS)
        << ssh_get_error(session.get()) << server->log();
    EXPECT_EQ(run_command(session.get(), "id -un"), server->user() + "\n");
}

TEST(RootSshd, ServerThatSignsItsHostKeyOnlyWithSha1Rsa) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    SshdOptions options = pam_options();
    // An RSA host key can be signed with SHA-1 or SHA-2. The key type and the algorithm are set
    // separately to get a server that has the key but signs only in the old way.
    options.host_key_types = {"rsa"};
    options.host_key_algorithms = "ssh-rsa";
    auto server = start_sshd(options);
    ASSERT_TRUE(server);

    // A client limited to the SHA-2 names shares no host key algorithm with this server, so the
    // key exchange fails and no session comes back. The second connection differs only in allowing
    // ssh-rsa.
    const auto refused =
        connect_client(server->host(), server->port(), server->user(), "rsa-sha2-512,rsa-sha2-256");
    EXPECT_FALSE(refused.first);
    auto [session, error] =
        connect_client(server->host(), server->port(), server->user(), "ssh-rsa");
    ASSERT_TRUE(session) << error << server->log();
    EXPECT_EQ(server_key_base64(session.get()), base64_field(server->host_public_key("rsa")));
    EXPECT_EQ(ssh_userauth_password(session.get(), nullptr, server->password().c_str()),
              SSH_AUTH_SUCCESS);
}

TEST(RootSshd, RestartWithNewHostKeysKeepsPortAndUser) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    auto server = start_sshd(pam_options());
    ASSERT_TRUE(server);
    const auto port = server->port();
    auto [before, error] = connect_client(server->host(), port, server->user());
    ASSERT_TRUE(before) << error;
    // Taken as a copy of the text, so it is still there for the comparison after the session is
    // closed and the server restarted.
    const std::string old_key = server_key_base64(before.get());
    EXPECT_EQ(old_key, base64_field(server->host_public_key("ed25519")));
    // Ends the old connection before the restart, so no client is attached while the server is
    // being replaced.
    before.reset();

    auto restarted = server->restart_with_new_host_keys();
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_EQ(server->port(), port);
    auto [after, error_after] = connect_client(server->host(), port, server->user());
    ASSERT_TRUE(after) << error_after;
    const std::string new_key = server_key_base64(after.get());
    EXPECT_NE(new_key, old_key);
    // Asks the server object for its key again. A changed key alone would not prove that the
    // object reports the one now in use.
    EXPECT_EQ(new_key, base64_field(server->host_public_key("ed25519")));
    EXPECT_EQ(ssh_userauth_password(after.get(), nullptr, server->password().c_str()),
              SSH_AUTH_SUCCESS);
}

TEST(RootSshd, SecondServerForTheSameUserHasItsOwnHostKeys) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    auto first = start_sshd(pam_options());
    ASSERT_TRUE(first);
    SshdOptions options = pam_options();
    // Hands over the first server's account instead of having a new one made, so both servers
    // accept logins for the same user while their ports and host keys differ.
    options.test_user = first->test_user();
    auto second = start_sshd(options);
    ASSERT_TRUE(second);

    EXPECT_EQ(second->user(), first->user());
    EXPECT_NE(second->port(), first->port());
    // A set drops duplicates, so its size is 2 only if the two servers presented different keys; a
    // shared key would leave it at 1.
    std::set<std::string> keys;
    for (const SshdServer* server : {first.get(), second.get()}) {
        auto [session, error] = connect_client(server->host(), server->port(), server->user());
        ASSERT_TRUE(session) << error;
        keys.insert(server_key_base64(session.get()));
        EXPECT_EQ(ssh_userauth_password(session.get(), nullptr, server->password().c_str()),
                  SSH_AUTH_SUCCESS);
    }
    EXPECT_EQ(keys.size(), 2u);
}

// Users are made and removed from several threads at once, as parallel test processes do.
TEST(RootSshd, TestUsersMadeTogetherAreDistinctAndRemovedAfterwards) {
    TALVIK_SKIP_UNLESS_ROOT_PEERS();
    constexpr int count = 6;
    // Both vectors get their full size before any thread starts and aren't resized afterwards.
    // Each thread writes only to its own index, so no lock is needed.
    std::vector<std::unique_ptr<TestUser>> users(count);
    std::vector<std::string> errors(count);
    {
        // The destructor of jthread joins, so the end of this block waits for all the makers. Only
        // then may users and errors be read.
        std::vector<std::jthread> makers;
        for (int i = 0; i < count; ++i) {
            // The index is captured by value because the loop goes on changing its variable while
            // the threads run; the vectors are shared by reference.
            makers.emplace_back([&, i] {
                auto made = TestUser::create("pw-" + std::to_string(i));
                if (made) {
                    users[i] = std::move(*made);
                } else {
                    errors[i] = made.error();
                }
            });
        }
    }
    std::set<std::string> names;
    std::vector<std::pair<std::string, std::filesystem::path>> made;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(users[i]) << errors[i];
        names.insert(users[i]->name());
        // getpwnam returns a pointer to static storage that the next call may overwrite, so the
        // entry is checked at once, and only after the threads have been joined.
        const passwd* entry = ::getpwnam(users[i]->name().c_str());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->pw_dir, users[i]->home().string());
        EXPECT_TRUE(std::filesystem::is_directory(users[i]->home()));
        // Copies the name and the home path, because the TestUser objects that hold them are
        // destroyed in the next block, before the final checks.
        made.emplace_back(users[i]->name(), users[i]->home());
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(count));
    {
        std::vector<std::jthread> removers;
        for (auto& user : users) {
            // Each thread resets a different element, and destroying the TestUser is what has to
            // remove the account and its home. The block's end joins the threads again, so the
            // checks below see the finished state.
            removers.emplace_back([&user] { user.reset(); });
        }
    }
    for (const auto& [name, home] : made) {
        EXPECT_EQ(::getpwnam(name.c_str()), nullptr) << name;
        EXPECT_FALSE(std::filesystem::exists(home)) << home;
    }
}

// ---- The libssh test server ---------------------------------------------------------------

std::unique_ptr<SshTestServer> start_server(SshTestServerScript script) {
    auto started = SshTestServer::start(std::move(script));
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
}

// Logged in with `none`, the session channel opened. The channel must go first.
struct LoggedIn {
    // Members are destroyed in reverse order of declaration, so keeping session above channel
    // gives the required order without a destructor. Swapping the two lines would break it.
    Session session;
    Channel channel;
};

LoggedIn log_in_with_none(const SshTestServer& server) {
    auto [session, error] = connect_client(server.host(), server.port(), "tester");
    EXPECT_TRUE(session) << error;
    if (!session) {
        // Both members stay empty. Callers need to assert only login.channel, because a channel
        // can't exist here without a session.
        return {};
    }
    EXPECT_EQ(ssh_userauth_none(session.get(), nullptr), SSH_AUTH_SUCCESS);
    Channel channel = open_session_channel(session.get());
    EXPECT_TRUE(channel) << ssh_get_error(session.get());
    // Moving the Session keeps the underlying libssh pointer, so the channel's link to its session
    // stays valid after the return.
    return {std::move(session), std::move(channel)};
}

TEST(SshTestServerPeer, ServerSigAlgsReachOpenSshExactlyAsScripted) {
    for (const std::string list :
         {"rsa-sha2-256,ssh-rsa", "ssh-rsa", "ssh-ed25519,rsa-sha2-512,ecdsa-sha2-nistp256"}) {
        SCOPED_TRACE(list);
        SshTestServerScript script;
        script.pubkey_accepted_types = list;
        script.accept_none = true;
        // The script decides how the command ends, so exit code 0 comes from this step. The word
        // "true" sent by ssh only shows up in the record.
        script.shell = {ShellStep::end(0)};
        auto server = start_server(script);
        ASSERT_TRUE(server);
        const auto login = run_program(openssh_client(server->port(), {"127.0.0.1", "true"}));
        EXPECT_EQ(login.exit_code, 0) << login.err;
        // The angle brackets pin the whole list. Without them, a search for "ssh-rsa" would also
        // succeed for a server that sent "rsa-sha2-256,ssh-rsa".
        EXPECT_NE(login.err.find("server-sig-algs=<" + list + ">"), std::string::npos) << login.err;
        EXPECT_EQ(server->record().exec_command, "true");
    }
}

TEST(SshTestServerPeer, PresentsItsHostKeyAndChecksPasswords) {
    SshTestServerScript script;
    script.password = "right";
    script.user = "tester";
    auto server = start_server(script);
    ASSERT_TRUE(server);

    auto [session, error] = connect_client(server->host(), server->port(), "tester");
    ASSERT_TRUE(session) << error << testing::PrintToString(server->record().server_errors);
    EXPECT_EQ(server_key_base64(session.get()), base64_field(server->host_public_key()));
    // A password is the only credential in the script, so it must also be the only method listed.
    // This call makes the none attempt that heads the record below.
    EXPECT_EQ(methods_after_none(session.get()), SSH_AUTH_METHOD_PASSWORD);
    EXPECT_EQ(ssh_userauth_password(session.get(), nullptr, "wrong"), SSH_AUTH_DENIED);
    EXPECT_EQ(ssh_userauth_password(session.get(), nullptr, "right"), SSH_AUTH_SUCCESS);

    const auto record = server->record();
    // The three entries are none, "wrong" and "right", in that order. The size is asserted first
    // because the following checks index up to 2.
    ASSERT_EQ(record.auth_attempts.size(), 3u);
    EXPECT_EQ(record.auth_attempts[0].method, "none");
    EXPECT_EQ(record.auth_attempts[1].password, "wrong");
    EXPECT_FALSE(record.auth_attempts[1].accepted);
    EXPECT_TRUE(record.auth_attempts[2].accepted);
    EXPECT_EQ(record.auth_attempts[2].user, "tester");
    EXPECT_EQ(record.authenticated, 1);
}

TEST(SshTestServerPeer, NoneIsAcceptedOnlyWhenScripted) {
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        SshTestServerScript script;
        // A password is set in both passes, so the server that refuses none still has one method
        // left to list.
        script.accept_none = accept;
        script.password = "pw";
        auto server = start_server(script);
        ASSERT_TRUE(server);
        auto [session, error] = connect_client(server->host(), server->port(), "tester");
        ASSERT_TRUE(session) << error;
        EXPECT_EQ(ssh_userauth_none(session.get(), nullptr),
                  accept ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED);
        // The list is read only after a refusal, since that is the message which carries it.
        if (!accept) {
            EXPECT_EQ(ssh_userauth_list(session.get(), nullptr), SSH_AUTH_METHOD_PASSWORD);
        }
        EXPECT_EQ(server->record().authenticated, accept ? 1 : 0);
    }
}

// libssh's client picks the RSA signature from the server's list; with only ssh-rsa listed and
// ssh-rsa not allowed locally, it refuses before sending anything.
TEST(SshTestServerPeer, RsaSignatureFollowsTheServerSigAlgsList) {
    TempFolder client("talvik-peers-client-");
    const auto public_line = generate_key(client / "id_rsa", "rsa");
    ASSERT_TRUE(public_line) << public_line.error();
    ssh_key key = nullptr;
    ASSERT_EQ(
        ssh_pki_import_privkey_file((client / "id_rsa").c_str(), nullptr, nullptr, nullptr, &key),
        SSH_OK);
    Key owned(key);
    // The signature algorithms the client may use. The first server list shares just rsa-sha2-256
    // with it, so the login can work; the second, ssh-rsa alone, shares nothing.
    const std::string sha2_only = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256";

    struct Case {
        std::string server_list;
        bool logs_in;
    };
    for (const auto& [list, logs_in] :
         {Case{"rsa-sha2-256,ssh-rsa", true}, Case{"ssh-rsa", false}}) {
        SCOPED_TRACE(list);
        SshTestServerScript script;
        script.pubkey_accepted_types = list;
        script.authorized_keys = {*public_line};
        auto server = start_server(script);
        ASSERT_TRUE(server);
        auto [session, error] =
            connect_client(server->host(), server->port(), "tester", "", sha2_only);
        ASSERT_TRUE(session) << error;
        // The server's extension list is read with the service's acceptance.
        ASSERT_EQ(ssh_service_request(session.get(), "ssh-userauth"), SSH_OK);
        const int result = ssh_userauth_publickey(session.get(), nullptr, key);
        const auto record = server->record();
        if (logs_in) {
            EXPECT_EQ(result, SSH_AUTH_SUCCESS) << ssh_get_error(session.get());
            ASSERT_FALSE(record.auth_attempts.empty());
            // Here ssh-rsa names the type of key and not the signature: rsa-sha2-256 is the only
            // RSA signature that both lists allow.
            EXPECT_EQ(record.auth_attempts.back().key_type, "ssh-rsa");
            // The last attempt is examined because a client may first ask whether a key is
            // acceptable, without signing; the login itself needs the signed request.
            EXPECT_TRUE(record.auth_attempts.back().signed_request);
            EXPECT_EQ(record.authenticated, 1);
        } else {
            EXPECT_NE(result, SSH_AUTH_SUCCESS);
            // The message names the client's own option. With the empty list of attempts below,
            // that shows the refusal happened locally and no key was offered to the server.
            EXPECT_NE(std::string(ssh_get_error(session.get())).find("PUBLICKEY_ACCEPTED_TYPES"),
                      std::string::npos)
                << ssh_get_error(session.get());
            EXPECT_TRUE(record.auth_attempts.empty());
        }
    }
}

TEST(SshTestServerPeer, KeyboardInteractiveRoundWithTwoQuestions) {
    SshTestServerScript script;
    script.keyboard_interactive = {
        {"Two factors", "Answer both", {{"First: ", false, "one"}, {"Second: ", true, "two"}}}};
    // The two cases differ only in the second answer: "one" with "three" must fail, so getting the
    // first question right isn't enough.
    struct Case {
        std::vector<std::string> answers;
        int result;
    };
    for (const auto& [answers, expected] :
         {Case{{"one", "two"}, SSH_AUTH_SUCCESS}, Case{{"one", "three"}, SSH_AUTH_DENIED}}) {
        SCOPED_TRACE(answers[1]);
        // A new server for each case keeps the record to a single login; the script is copied, so
        // both start from the same settings.
        auto server = start_server(script);
        ASSERT_TRUE(server);
        auto [session, error] = connect_client(server->host(), server->port(), "tester");
        ASSERT_TRUE(session) << error;
        EXPECT_EQ(methods_after_none(session.get()), SSH_AUTH_METHOD_INTERACTIVE);
        const auto [result, requests] = keyboard_interactive(session.get(), {answers});
        EXPECT_EQ(result, expected);
        // Exactly one request in both cases: a wrong answer leads to a denial and not to the round
        // being asked again.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].name, "Two factors");
        EXPECT_EQ(requests[0].instruction, "Answer both");
        const std::vector<std::pair<std::string, bool>> questions = {{"First: ", false},
                                                                     {"Second: ", true}};
        EXPECT_EQ(requests[0].questions, questions);
        // The answers are recorded as they were sent, whether or not they were right.
        EXPECT_EQ(server->record().keyboard_interactive_responses,
                  std::vector<std::vector<std::string>>{answers});
    }
}

TEST(SshTestServerPeer, KeyboardInteractiveRoundsFollowInOrder) {
    SshTestServerScript script;
    // The last round has no questions, the form OpenSSH may use after a PAM conversation. The
    // client has to answer it as well before the login succeeds.
    script.keyboard_interactive = {{"", "", {{"Password: ", false, "pw"}}},
                                   {"", "", {{"Verification code: ", true, "123456"}}},
                                   {"", "", {}}};
    auto server = start_server(script);
    ASSERT_TRUE(server);
    auto [session, error] = connect_client(server->host(), server->port(), "tester");
    ASSERT_TRUE(session) << error;
    const auto [result, requests] = keyboard_interactive(session.get(), {{"pw"}, {"123456"}, {}});
    EXPECT_EQ(result, SSH_AUTH_SUCCESS) << ssh_get_error(session.get());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].questions[0].first, "Verification code: ");
    EXPECT_TRUE(requests[2].questions.empty());
    const auto record = server->record();
    EXPECT_EQ(record.keyboard_interactive_rounds_sent, 3);
    EXPECT_EQ(record.keyboard_interactive_responses,
              (std::vector<std::vector<std::string>>{{"pw"}, {"123456"}, {}}));
    // Three rounds make up one attempt. There is no none entry this time, because the test doesn't
    // ask for the list of methods first.
    ASSERT_EQ(record.auth_attempts.size(), 1u);
    EXPECT_EQ(record.auth_attempts[0].method, "keyboard-interactive");
    EXPECT_TRUE(record.auth_attempts[0].accepted);
}

TEST(SshTestServerPeer, EndlessKeyboardInteractiveKeepsAskingUntilTheClientLeaves) {
    SshTestServerScript script;
    script.keyboard_interactive = {{"", "", {{"Code: ", false, ""}}}};
    script.keyboard_interactive_endless = true;
    auto server = start_server(script);
    ASSERT_TRUE(server);
    {
        auto [session, error] = connect_client(server->host(), server->port(), "tester");
        ASSERT_TRUE(session) << error;
        // The cap of 25 is what ends this loop. The first request comes with the opening call and
        // each of the 25 replies brings another, so the 26th is received but left unanswered,
        // matching the counts below.
        const auto [result, requests] = keyboard_interactive(session.get(), {}, 25);
        EXPECT_EQ(result, SSH_AUTH_INFO);
        EXPECT_EQ(requests.size(), 25u);
    }
    // The session was closed at the end of the block, but the server notices that on its own
    // thread, so the record is read only after this wait.
    EXPECT_TRUE(server->wait_until([](const auto& r) { return r.connections_closed == 1; }));
    const auto record = server->record();
    EXPECT_EQ(record.authenticated, 0);
    // The client answered 25 requests and left at the 26th.
    EXPECT_EQ(record.keyboard_interactive_responses.size(), 25u);
    EXPECT_EQ(record.keyboard_interactive_rounds_sent, 26);
}

TEST(SshTestServerPeer, KeepalivesGoUnansweredWhenScripted) {
    SshTestServerScript script;
    script.accept_none = true;
    script.answer_keepalives = false;
    auto server = start_server(script);
    ASSERT_TRUE(server);
    // No command: the connection stays up until OpenSSH gives up on its unanswered keepalives.
    const auto login =
        run_program(openssh_client(server->port(), {"-N", "-o", "ServerAliveInterval=1", "-o",
                                                    "ServerAliveCountMax=2", "127.0.0.1"}));
    // ssh uses 255 for errors of its own, so this code means the connection was given up, as
    // opposed to a status from the remote side.
    EXPECT_EQ(login.exit_code, 255);
    EXPECT_NE(login.err.find("not responding"), std::string::npos) << login.err;
    // With an interval of one second and a maximum of two, ssh sends a keepalive after the first
    // and second second and gives up at the third, so the server has seen at least two.
    EXPECT_GE(server->record().keepalives, 2);
}

TEST(SshTestServerPeer, KeepalivesAreAnsweredByDefault) {
    SshTestServerScript script;
    script.accept_none = true;
    // Long enough for OpenSSH's one-second keepalive to go out and be answered.
    script.shell = {ShellStep::pause(2500ms), ShellStep::end(0)};
    auto server = start_server(script);
    ASSERT_TRUE(server);
    // The maximum of 1 makes a missing answer fatal: ssh would give up after about two seconds,
    // before the script ends at 2.5 seconds, and exit with 255 instead of 0.
    const auto login =
        run_program(openssh_client(server->port(), {"-o", "ServerAliveInterval=1", "-o",
                                                    "ServerAliveCountMax=1", "127.0.0.1", "wait"}));
    EXPECT_EQ(login.exit_code, 0) << login.err;
    EXPECT_GE(server->record().keepalives, 1);
    // SSH2_MSG_REQUEST_SUCCESS
    EXPECT_NE(login.err.find("receive packet: type 81"), std::string::npos) << login.err;
}

TEST(SshTestServerPeer, OutputAndStandardErrorArriveInScriptOrder) {
    std::string mebibyte;
    // The block is far larger than one packet, so the standard error text after it can overtake it
    // if the server doesn't finish sending the block first.
    for (int i = 0; mebibyte.size() < 1024 * 1024; ++i) {
        mebibyte += "line " + std::to_string(i) + " of a long output\n";
    }
    mebibyte.resize(1024 * 1024);
    SshTestServerScript script;
    script.accept_none = true;
    script.shell = {ShellStep::out("first\n"), ShellStep::err("second\n"), ShellStep::pause(20ms),
                    ShellStep::out(mebibyte),  ShellStep::err("third\n"),  ShellStep::out("last\n"),
                    ShellStep::end(3)};
    auto server = start_server(script);
    ASSERT_TRUE(server);
    auto login = log_in_with_none(*server);
    ASSERT_TRUE(login.channel);
    // Registered before the command is requested, so the callbacks are in place for the first
    // byte. Output arriving earlier would go into libssh's separate buffers, where the order
    // between the streams is lost.
    OrderedReader reader(login.session.get(), login.channel.get());
    ASSERT_EQ(ssh_channel_request_exec(login.channel.get(), "stream"), SSH_OK);

    const auto& log = reader.read_to_close();
    const std::vector<std::pair<bool, std::string>> expected = {{false, "first\n"},
                                                                {true, "second\n"},
                                                                {false, mebibyte},
                                                                {true, "third\n"},
                                                                {false, "last\n"}};
    // The count is asserted first because the loop indexes log.runs by the expected size. More
    // runs than five would mean that a stream was split by the other one.
    ASSERT_EQ(log.runs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log.runs[i].first, expected[i].first) << i;
        EXPECT_TRUE(log.runs[i].second == expected[i].second)
            << i << ": " << log.runs[i].second.size() << " bytes";
    }
    EXPECT_TRUE(log.eof);
    // Compares an optional with a number, so the check also fails if no exit status arrived at
    // all.
    EXPECT_EQ(log.exit_status, 3);
    EXPECT_EQ(server->record().channels_ended_by_server, 1);
}

TEST(SshTestServerPeer, PtyShellEchoesReportsWindowChangesAndEndsOnCommand) {
    SshTestServerScript script;
    script.accept_none = true;
    script.shell = {ShellStep::out("welcome\r\n")};
    script.echo_input = true;
    script.announce_window_changes = true;
    script.end_on_input = "exit\r";
    auto server = start_server(script);
    ASSERT_TRUE(server);
    auto login = log_in_with_none(*server);
    ASSERT_TRUE(login.channel);
    ssh_channel channel = login.channel.get();
    // The terminal has to be requested before the shell. Its 120x40 is recorded as the starting
    // size and isn't one of the three window changes counted below.
    ASSERT_EQ(ssh_channel_request_pty_size(channel, "xterm-256color", 120, 40), SSH_OK);
    ASSERT_EQ(ssh_channel_request_shell(channel), SSH_OK);

    std::string seen;
    // Waiting for the greeting before typing fixes the order of the text, so that the exact
    // comparison below can hold.
    read_until(channel, "welcome\r\n", seen);
    ASSERT_EQ(ssh_channel_write(channel, "hello", 5), 5);
    read_until(channel, "hello", seen);
    // Sent back to back without waiting for replies. The server reports each one, so reading up to
    // the last size, 132x43, collects all three lines.
    for (const auto& [columns, rows] : {std::pair{100, 30}, {90, 20}, {132, 43}}) {
        ASSERT_EQ(ssh_channel_change_pty_size(channel, columns, rows), SSH_OK);
    }
    read_until(channel, "[window 132x43]\r\n", seen);
    EXPECT_EQ(seen, "welcome\r\nhello[window 100x30]\r\n[window 90x20]\r\n[window 132x43]\r\n");
    ASSERT_EQ(ssh_channel_write(channel, "exit\r", 5), 5);
    // The shell doesn't send this text, so the call reads on until the channel ends, which is what
    // sets the end-of-file state checked next.
    read_until(channel, "<never>", seen);
    EXPECT_TRUE(ssh_channel_is_eof(channel));
    EXPECT_TRUE(server->wait_until([](const auto& r) { return r.channels_ended_by_server == 1; }));

    const auto record = server->record();
    EXPECT_TRUE(record.pty_requested);
    EXPECT_EQ(record.terminal_type, "xterm-256color");
    EXPECT_EQ(record.pty_columns, 120);
    EXPECT_EQ(record.pty_rows, 40);
    EXPECT_TRUE(record.shell_started);
    EXPECT_EQ(record.window_changes, 3);
    EXPECT_EQ(record.last_window_columns, 132);
    EXPECT_EQ(record.last_window_rows, 43);
    // The input that ended the shell is part of the record too, directly after "hello".
    EXPECT_EQ(record.received, "helloexit\r");
}

TEST(SshTestServerPeer, StepsQueuedByTheTestRunOnTheShell) {
    // No shell steps are scripted, so the shell starts silent and stays open; everything it does
    // comes from the two calls to run_on_shells() below.
    SshTestServerScript script;
    script.accept_none = true;
    auto server = start_server(script);
    ASSERT_TRUE(server);
    auto login = log_in_with_none(*server);
    ASSERT_TRUE(login.channel);
    ssh_channel channel = login.channel.get();
    ASSERT_EQ(ssh_channel_request_shell(channel), SSH_OK);
    // Makes sure the server has a running shell for the queued steps to act on; the client's
    // request returning doesn't say what the record already shows.
    ASSERT_TRUE(server->wait_until([](const auto& r) { return r.shell_started; }));

    server->run_on_shells({ShellStep::out("after a quiet while\r\n")});
    std::string seen;
    EXPECT_EQ(read_until(channel, "\r\n", seen), "after a quiet while\r\n");
    // The end is queued only after the line was read, which shows that the shell was still open
    // between the two batches.
    server->run_on_shells({ShellStep::end(0)});
    read_until(channel, "<never>", seen);
    EXPECT_TRUE(ssh_channel_is_eof(channel));
}

TEST(SshTestServerPeer, ClientClosingTheChannelIsRecorded) {
    SshTestServerScript script;
    script.accept_none = true;
    auto server = start_server(script);
    ASSERT_TRUE(server);
    auto login = log_in_with_none(*server);
    ASSERT_TRUE(login.channel);
    ASSERT_EQ(ssh_channel_request_shell(login.channel.get()), SSH_OK);
    // End of file goes out before the close, as the protocol allows no more data messages
    // afterwards; the record has to show both.
    ssh_channel_send_eof(login.channel.get());
    ssh_channel_close(login.channel.get());
    EXPECT_TRUE(server->wait_until([](const auto& r) { return r.channels_closed_by_client == 1; }));
    EXPECT_TRUE(server->record().client_sent_eof);
    // The channel is released before its session. Only the second reset drops the connection,
    // which is why the closed connection is awaited separately from the closed channel.
    login.channel.reset();
    login.session.reset();
    EXPECT_TRUE(server->wait_until([](const auto& r) { return r.connections_closed == 1; }));
}

// Stopping mid-pause with one client logged in and another that never spoke: no hang, and no
// thread or descriptor of the server is left behind.
TEST(SshTestServerPeer, StopsWithClientsConnectedAndLeavesNothingBehind) {
    // Both baselines are taken before the server exists, so whatever it opens or starts counts as
    // a difference at the end.
    const auto descriptors = open_descriptors();
    const auto threads = running_threads();
    {
        SshTestServerScript script;
        script.accept_none = true;
        // The ten-minute pause is far beyond any wait in the test, so stopping can only finish in
        // time by interrupting the step.
        script.shell = {ShellStep::out("started\r\n"), ShellStep::pause(10min)};
        auto server = start_server(script);
        ASSERT_TRUE(server);
        EXPECT_EQ(running_threads(), threads + 1);

        // A plain TCP socket that sends nothing, so from the server's side the SSH handshake stays
        // unfinished.
        const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server->port());
        ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

        auto login = log_in_with_none(*server);
        ASSERT_TRUE(login.channel);
        ASSERT_EQ(ssh_channel_request_shell(login.channel.get()), SSH_OK);
        std::string seen;
        read_until(login.channel.get(), "started\r\n", seen);
        // Stopping earlier could leave the silent connection still waiting to be accepted, and the
        // test would miss the case it is meant to cover.
        ASSERT_TRUE(server->wait_until([](const auto& r) { return r.connections == 2; }));

        // Destroying the server is the step under test; both clients are still connected and the
        // shell is in its pause.
        server.reset();
        char buffer[64];
        // Either the end of the channel or an error will do, because the server may vanish without
        // an orderly close of the channel.
        EXPECT_LE(ssh_channel_read_timeout(login.channel.get(), buffer, sizeof buffer, 0, 20000),
                  0);
        // The server's identification line, then the end of the stream.
        ssize_t n = 0;
        // Skips whatever was sent before the end. A final 0 is an orderly end of the stream, while
        // a reset connection would give -1 and fail the check.
        while ((n = ::read(silent, buffer, sizeof buffer)) > 0) {
        }
        EXPECT_EQ(n, 0);
        ::close(silent);
    }
    // The block has already released the client's own session, channel and socket, so any thread
    // or descriptor above the baselines would have been left by the server.
    EXPECT_EQ(running_threads(), threads);
    EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace

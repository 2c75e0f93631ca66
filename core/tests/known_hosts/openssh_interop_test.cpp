// known_hosts files as OpenSSH's own tools write and read them, against a real sshd on loopback.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_helpers.hpp"
#include "known_hosts/known_hosts.hpp"
#include "sample_keys.hpp"
#include "support/run_program.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_folder.hpp"

namespace talvik::known_hosts {
namespace {

namespace fs = std::filesystem;
using talvik::testing::run_program;
using talvik::testing::SshdServer;
using talvik::testing::TempFolder;
using testing::read_file;
using testing::write_file;

// Names by which the server is asked for its host keys. keyscan() spells out the same three types
// in its own -t list, so the two have to change together: tests compare the number of entries read
// with the size of this list.
const std::vector<std::string> key_types = {"ed25519", "ecdsa", "rsa"};

// "<algorithm> <base64> <comment>" from a .pub file.
ServerKey key_of_public_line(const std::string& line) {
    // Extraction splits at white space, so the first two words are taken and the trailing comment
    // stays unread. A line with fewer words raises no error here; it leaves the remaining fields
    // empty.
    std::istringstream in(line);
    ServerKey key;
    in >> key.algorithm >> key.key;
    return key;
}

// Gives each test its own sshd and its own folder, since gtest builds a new fixture object per
// test. The helpers fetch keys and scan output from that server, and expect_every_key_known() is
// the shared final check for entries that should describe it.
class OpenSshInterop : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can
    // dereference server without checking it.
    void SetUp() override {
        auto started = SshdServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    ServerKey host_key(const std::string& type) const {
        return key_of_public_line(server->host_public_key(type));
    }

    std::string keyscan(bool hashed) const {
        std::vector<std::string> argv = {"ssh-keyscan", "-t", "ed25519,ecdsa,rsa", "-p",
                                         std::to_string(server->port())};
        // Options have to precede the operand, so -H is added before the host.
        if (hashed) {
            argv.push_back("-H");
        }
        argv.push_back(server->host());
        const auto result = run_program(argv);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used
        // in a function that returns one. On failure the caller still gets whatever was printed.
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result.out;
    }

    std::vector<KnownHostEntry> parse(const std::string& text) const {
        auto entries = parse_known_hosts(text);
        // The streamed text is evaluated when the check fails and not otherwise, so error() isn't
        // asked of a successful result. After a failure the caller goes on with an empty list,
        // which its own size or lookup checks then report too.
        EXPECT_TRUE(entries) << entries.error().text() << "\n" << text;
        return entries ? *entries : std::vector<KnownHostEntry>{};
    }

    // Works the same for plain and hashed entries, as it goes through lookup_known_host() and
    // never looks at the stored names. Each key must be known under exactly the host and port it
    // was recorded for.
    void expect_every_key_known(const std::vector<KnownHostEntry>& entries) const {
        const std::uint16_t port = server->port();
        for (const auto& type : key_types) {
            const ServerKey key = host_key(type);
            EXPECT_EQ(lookup_known_host(entries, server->host(), port, key),
                      KnownHostStatus{Known{}})
                << type;
            // The same host on the default port, or another host, has nothing recorded.
            EXPECT_EQ(lookup_known_host(entries, server->host(), 22, key),
                      KnownHostStatus{Unknown{}})
                << type;
            // The match goes by the name given, not by the machine it leads to: a loopback server
            // recorded under another name stays unknown as "localhost".
            EXPECT_EQ(lookup_known_host(entries, "localhost", port, key),
                      KnownHostStatus{Unknown{}})
                << type;
        }
        // A sample key that isn't the server's, but of an algorithm the server has on record. That
        // makes the answer Changed, where an unrecorded host would give Unknown.
        const ServerKey other = samples::ed25519(samples::ed25519_a);
        EXPECT_TRUE(std::holds_alternative<Changed>(
            lookup_known_host(entries, server->host(), port, other)));
    }

    TempFolder folder{"talvik-known-hosts-openssh-"};
    std::unique_ptr<SshdServer> server;
};

TEST_F(OpenSshInterop, ReadsWhatSshKeyscanWrites) {
    const auto entries = parse(keyscan(false));
    // One line per key type. Checking this first also keeps the loop below from passing on an
    // empty list.
    ASSERT_EQ(entries.size(), key_types.size());
    for (const auto& entry : entries) {
        // The server listens on a port other than 22, so the name has the bracketed form, such as
        // "[host]:2222", and host_field() must build exactly what ssh-keyscan writes.
        EXPECT_EQ(entry.host_names,
                  std::vector<std::string>{host_field(server->host(), server->port())});
    }
    expect_every_key_known(entries);
}

TEST_F(OpenSshInterop, ReadsHashedNamesFromSshKeyscan) {
    const auto entries = parse(keyscan(true));
    ASSERT_EQ(entries.size(), key_types.size());
    for (const auto& entry : entries) {
        // A hashed entry has a single field of the form |1|salt|hash. The size is asserted first
        // because the next line indexes the list.
        ASSERT_EQ(entry.host_names.size(), 1u);
        EXPECT_TRUE(entry.host_names[0].starts_with("|1|")) << entry.host_names[0];
    }
    expect_every_key_known(entries);
}

TEST_F(OpenSshInterop, ReadsAFileHashedBySshKeygen) {
    const fs::path file = folder / "known_hosts";
    // The leading comment makes ssh-keygen carry a line that is no entry through its rewrite, and
    // the parser must then skip it.
    write_file(file, "# keys of the test server\n" + keyscan(false));
    // -H replaces the file in place, so the text read back below is OpenSSH's own output.
    const auto hashed = run_program({"ssh-keygen", "-q", "-H", "-f", file.string()});
    ASSERT_EQ(hashed.exit_code, 0) << hashed.err;
    const std::string text = read_file(file);
    // Without this check the lookups could succeed on names left in plain text and say nothing
    // about hashed ones.
    ASSERT_EQ(text.find(server->host()), std::string::npos) << text;
    expect_every_key_known(parse(text));
}

TEST_F(OpenSshInterop, FingerprintsAreThoseOfSshKeygen) {
    for (const auto& type : key_types) {
        // -l prints the fingerprint of the public key file; -E sha256 fixes the hash, so the
        // result doesn't hang on the tool's default.
        const auto listed = run_program({"ssh-keygen", "-l", "-E", "sha256", "-f",
                                         server->host_key_path(type).string() + ".pub"});
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        // "256 SHA256:... comment (ED25519)"
        std::istringstream words(listed.out);
        std::string bits;
        std::string fingerprint;
        // The bit count is read just to get past it; the second word, with its "SHA256:" prefix,
        // is compared whole.
        words >> bits >> fingerprint;
        EXPECT_EQ(key_fingerprint(host_key(type)), fingerprint) << type;
    }
}

TEST_F(OpenSshInterop, SshKeygenFindsWhatWeAdd) {
    // Nothing here creates the .ssh folder, so the first add_known_host() has to do it.
    const fs::path file = folder / ".ssh" / "known_hosts";
    for (const auto& type : key_types) {
        ASSERT_TRUE(add_known_host(file, server->host(), server->port(), host_key(type)));
    }
    // The same key under a second name and the default port: it must get a line of its own, found
    // as plain "srv1" without brackets or port.
    ASSERT_TRUE(add_known_host(file, "srv1", 22, host_key("ed25519")));
    // Each name with the number of lines expected for it: three for the server, one per key type,
    // and one for srv1.
    const std::pair<std::string, std::size_t> lookups[] = {
        {host_field(server->host(), server->port()), key_types.size()},
        {"srv1", 1},
    };
    for (const auto& [name, count] : lookups) {
        // -F exits with 0 when it finds the name and with another code when it doesn't.
        const auto found = run_program({"ssh-keygen", "-F", name, "-f", file.string()});
        ASSERT_EQ(found.exit_code, 0) << name << ": " << found.err;
        std::size_t lines = 0;
        std::istringstream out(found.out);
        for (std::string line; std::getline(out, line);) {
            // ssh-keygen also prints "# Host ... found" lines, which don't start with the name and
            // so aren't counted. The space after the name keeps "srv1" from matching a longer name
            // such as "srv10".
            lines += line.starts_with(name + " ") ? 1 : 0;
        }
        EXPECT_EQ(lines, count) << found.out;
    }
    // srv1 was added for port 22, so the same host on port 2222 must not be found.
    const auto missing = run_program({"ssh-keygen", "-F", "[srv1]:2222", "-f", file.string()});
    EXPECT_NE(missing.exit_code, 0);
}

// OpenSSH's client, told to trust only our file, accepts the server key we recorded and goes on
// to authentication (which fails, as it has no key of its own).
TEST_F(OpenSshInterop, SshTrustsTheServerKeyWeAdded) {
    const fs::path file = folder / "known_hosts";
    ASSERT_TRUE(add_known_host(file, server->host(), server->port(), host_key("ed25519")));
    // /dev/null as configuration and global file shuts out the settings and keys of the machine
    // running the test. BatchMode stops ssh from waiting at a prompt, and HostKeyAlgorithms makes
    // the server present the one key type that is on record.
    const std::vector<std::string> ssh = {"ssh",
                                          "-F",
                                          "/dev/null",
                                          "-o",
                                          "BatchMode=yes",
                                          "-o",
                                          "StrictHostKeyChecking=yes",
                                          "-o",
                                          "UserKnownHostsFile=" + file.string(),
                                          "-o",
                                          "GlobalKnownHostsFile=/dev/null",
                                          "-o",
                                          "HostKeyAlgorithms=ssh-ed25519",
                                          "-o",
                                          "IdentitiesOnly=yes",
                                          "-o",
                                          "IdentityFile=" + (folder / "no-such-key").string(),
                                          "-o",
                                          "IdentityAgent=none",
                                          "-p",
                                          std::to_string(server->port()),
                                          "-l",
                                          server->user(),
                                          server->host(),
                                          "true"};
    const auto trusted = run_program(ssh);
    // The client checks the host key before it authenticates, so being denied at authentication
    // proves that the key was accepted.
    EXPECT_NE(trusted.err.find("Permission denied"), std::string::npos) << trusted.err;
    EXPECT_EQ(trusted.err.find("Host key verification failed"), std::string::npos) << trusted.err;

    // And with another key recorded for the server, it refuses it.
    write_file(file, "");
    // The file was emptied just before, so this sample key is the server's sole record.
    ASSERT_TRUE(
        add_known_host(file, server->host(), server->port(), samples::ed25519(samples::ed25519_a)));
    // Same arguments as before; the changed file alone accounts for the different outcome.
    const auto refused = run_program(ssh);
    EXPECT_NE(refused.err.find("Host key verification failed"), std::string::npos) << refused.err;
}

// OpenSSH's client with StrictHostKeyChecking=accept-new appends the keys it meets to the same
// file, without our lock, while we add ours: neither loses a line.
TEST_F(OpenSshInterop, KeysThatSshRecordsMeanwhileSurviveOurs) {
    const fs::path file = folder / "known_hosts";
    write_file(file, "");
    constexpr int ssh_threads = 6;
    constexpr int per_thread = 6;
    // Counts the ssh threads still at work. It is atomic because those threads lower it while the
    // main loop reads it.
    std::atomic<int> running{ssh_threads};
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed; the elements are read after the joins.
    std::vector<std::string> failures(ssh_threads);
    for (int t = 0; t < ssh_threads; ++t) {
        // t is captured by copy, since the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // HostKeyAlias gives each run a name never seen before, from ssh-0-0 to ssh-5-5,
                // so accept-new has a line to append every time. HashKnownHosts=no keeps those
                // names readable, and UpdateHostKeys=no stops ssh from recording further keys,
                // which would upset the line count below.
                const auto result =
                    run_program({"ssh",
                                 "-F",
                                 "/dev/null",
                                 "-o",
                                 "BatchMode=yes",
                                 "-o",
                                 "StrictHostKeyChecking=accept-new",
                                 "-o",
                                 "UserKnownHostsFile=" + file.string(),
                                 "-o",
                                 "GlobalKnownHostsFile=/dev/null",
                                 "-o",
                                 "UpdateHostKeys=no",
                                 "-o",
                                 "HashKnownHosts=no",
                                 "-o",
                                 "HostKeyAlgorithms=ssh-ed25519",
                                 "-o",
                                 "HostKeyAlias=ssh-" + std::to_string(t) + "-" + std::to_string(i),
                                 "-o",
                                 "IdentitiesOnly=yes",
                                 "-o",
                                 "IdentityFile=" + (folder / "no-such-key").string(),
                                 "-o",
                                 "IdentityAgent=none",
                                 "-p",
                                 std::to_string(server->port()),
                                 "-l",
                                 server->user(),
                                 server->host(),
                                 "true"});
                // Denial at authentication is the expected end, reached after the host key was
                // accepted. Any other output is kept for the main thread to report.
                if (result.err.find("Permission denied") == std::string::npos) {
                    failures[t] += result.err;
                }
            }
            --running;
        });
    }
    // Ours go on for as long as ssh runs, so that the two keep meeting.
    int ours = 0;
    // The lower bound of 20 makes sure enough lines of ours are added even if the ssh runs end
    // early.
    while (running > 0 || ours < 20) {
        ASSERT_TRUE(add_known_host(file, "ours-" + std::to_string(ours), 22, host_key("ed25519")));
        ++ours;
    }
    // Joining comes before reading the failures and the file, so that nothing is written any more.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& failure : failures) {
        EXPECT_EQ(failure, "");
    }

    const auto entries = parse(read_file(file));
    // Exact on both sides: 36 lines from ssh plus ours, so 56 if ours stopped at 20. A lost line
    // makes it smaller, a doubled one larger, and a torn one would fail in parse().
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(ssh_threads * per_thread + ours));
    const ServerKey key = host_key("ed25519");
    // The count alone could hide one line lost and another doubled, so each name is looked up as
    // well.
    for (int t = 0; t < ssh_threads; ++t) {
        for (int i = 0; i < per_thread; ++i) {
            const std::string alias = "ssh-" + std::to_string(t) + "-" + std::to_string(i);
            // ssh records an alias as it stands, without the port, which is why the lookup uses 22
            // although the server listens elsewhere.
            EXPECT_EQ(lookup_known_host(entries, alias, 22, key), KnownHostStatus{Known{}})
                << alias;
        }
    }
    for (int i = 0; i < ours; ++i) {
        EXPECT_EQ(lookup_known_host(entries, "ours-" + std::to_string(i), 22, key),
                  KnownHostStatus{Known{}})
            << i;
    }
}

// The fixture itself, as later users rely on it: a key in its authorized_keys logs in, and the
// extra configuration lines take effect.
TEST(SshdFixture, LetsAnAuthorizedKeyInAndAppliesExtraConfig) {
    TempFolder client("talvik-sshd-client-");
    const auto public_line = talvik::testing::generate_key(client / "id_ed25519", "ed25519");
    ASSERT_TRUE(public_line) << public_line.error();
    talvik::testing::SshdOptions options;
    options.host_key_types = {"ed25519"};
    options.authorized_keys = {*public_line};
    options.authentication_methods = "publickey";
    options.extra_config = {"Banner " + (client / "banner").string()};
    // Written before the server starts, so the file named in the Banner line is there when a
    // client connects.
    write_file(client / "banner", "hello from the fixture\n");
    auto started = SshdServer::start(options);
    ASSERT_TRUE(started) << started.error();
    // The first star opens the result, the second the pointer in it. started keeps ownership, so
    // the server runs until the test ends.
    const auto& server = **started;

    // Put together by hand rather than with add_known_host(), so that this test of the fixture
    // doesn't depend on the code that writes known_hosts files.
    write_file(client / "known_hosts", host_field(server.host(), server.port()) + " " +
                                           server.host_public_key("ed25519") + "\n");
    const auto login = run_program({"ssh",
                                    "-F",
                                    "/dev/null",
                                    "-o",
                                    "BatchMode=yes",
                                    "-o",
                                    "StrictHostKeyChecking=yes",
                                    "-o",
                                    "UserKnownHostsFile=" + (client / "known_hosts").string(),
                                    "-o",
                                    "IdentitiesOnly=yes",
                                    "-o",
                                    "IdentityAgent=none",
                                    "-i",
                                    (client / "id_ed25519").string(),
                                    "-p",
                                    std::to_string(server.port()),
                                    "-l",
                                    server.user(),
                                    server.host(),
                                    "echo logged-in"});
    // ssh passes on the exit code of the remote command, so 0 means that the login and the echo
    // both worked.
    EXPECT_EQ(login.exit_code, 0) << login.err << server.log();
    EXPECT_EQ(login.out, "logged-in\n");
    // The client prints the banner to standard error, which is why the output above can be
    // compared exactly.
    EXPECT_NE(login.err.find("hello from the fixture"), std::string::npos) << login.err;
}

}  // namespace
}  // namespace talvik::known_hosts

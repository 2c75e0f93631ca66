// The strict syntax check, compared line by line with the real OpenSSH client.

#include "ssh_config_import/strict_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "ssh_config_import/openssh_keywords.hpp"
#include "ssh_config_import/openssh_probe.hpp"
#include "support/temp_folder.hpp"

namespace talvik::ssh_config_import {
namespace {

using testing::have_openssh_client;
using testing::openssh_reads;
using testing::write_file;

// How the real client judges the same text.
enum class OpenSsh {
    Agrees,
    Accepts,   // the check is deliberately stricter
    NotAsked,  // the text holds a `Match exec`, which the client would run
};

struct SyntaxCase {
    std::string text;
    std::string error;  // empty when accepted
    OpenSsh openssh = OpenSsh::Agrees;
};

void PrintTo(const SyntaxCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text);
}

bool openssh_accepts(std::string_view text) {
    const talvik::testing::TempFolder folder("talvik-strict-");
    write_file(folder / "config", text);
    return openssh_reads(folder / "config", "probe").accepted;
}

class SyntaxCheck : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxCheck, AcceptsOrRefusesLikeOpenSsh) {
    const SyntaxCase& c = GetParam();
    const auto checked = check_ssh_config_strict(c.text);
    if (c.error.empty()) {
        EXPECT_TRUE(checked) << checked.error().message;
    } else {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, c.error);
    }
    if (c.openssh == OpenSsh::NotAsked || !have_openssh_client()) {
        return;
    }
    const bool expected = c.openssh == OpenSsh::Accepts || c.error.empty();
    EXPECT_EQ(openssh_accepts(c.text), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SyntaxCheck,
    ::testing::Values(
        SyntaxCase{"Host web\n  HostName web.example\n  User deploy\n  Port 2222\n", ""},
        SyntaxCase{"\n\n   \n# comment\n\t# indented\n", ""},
        SyntaxCase{"Host web\r\n  User deploy\r\n", ""},
        SyntaxCase{"HOSTNAME web.example\nuser deploy\n", ""},
        SyntaxCase{"Port=22\nUser = deploy\nHostName= web\n=IdentityFile id\n", ""},
        SyntaxCase{"\"User\" deploy\n", ""},
        SyntaxCase{"\"User deploy\n", ""},  // an unclosed quote in the keyword: line ignored
        SyntaxCase{"User a\\ b\nUser \"a b\"\nUser 'a b'\nUser x # comment\n", ""},
        SyntaxCase{"Host #comment\nSendEnv LANG LC_*\nInclude a.conf b.conf\n", ""},
        SyntaxCase{"LocalForward 8080 localhost:80\nAddKeysToAgent confirm 5m\n", ""},
        SyntaxCase{"ProxyCommand ssh -W %h:%p \"jump host\"\nRemoteCommand \"\"\n", ""},
        SyntaxCase{std::string("User deploy\0 extra words\n", 25), ""},  // read up to the NUL
        SyntaxCase{" \f\n", ""},
        SyntaxCase{"Match all\nMatch ALL # comment\nMatch !all\nMatch canonical all\n", ""},
        SyntaxCase{"Match host x,y user z\nMatch !host x\nMatch Host=x\nMatch final\n", ""},
        SyntaxCase{"Match host \"x y\"\nMatch host x \"\"\nMatch host x #c\nMatch all \"\"\n", ""},
        SyntaxCase{"Match host x all\n", ""},
        SyntaxCase{"Match exec \"test -e /nonexistent\"\n", "", OpenSsh::NotAsked},

        SyntaxCase{"Host web\n  User deploy\n  Bogus yes\n", "line 3: unknown keyword \"bogus\""},
        // Undocumented, but still read by the client: deprecated keywords (with anything after
        // them) and aliases (with their keyword's arguments).
        SyntaxCase{"UseRoaming no\nProtocol 2,1\nCipher \"\"\nRSAAuthentication # c\n", ""},
        SyntaxCase{"PubkeyAcceptedKeyTypes ssh-ed25519\nChallengeResponseAuthentication no\n", ""},
        SyntaxCase{"KeepAlive yes no\n",
                   "line 1: keyword keepalive has extra arguments at end of line"},
        SyntaxCase{"UseRoaming \"no\n", "line 1: invalid quotes"},
        // Keywords an IgnoreUnknown before them names, as patterns, are read and ignored.
        SyntaxCase{"IgnoreUnknown Foo\nFoo bar\n", ""},
        SyntaxCase{"IgnoreUnknown UseKeychain\nHost web\n  UseKeychain yes\n", ""},
        SyntaxCase{"Host *\n  IgnoreUnknown UseKeychain,Other\n  OTHER yes\n", ""},
        SyntaxCase{"IgnoreUnknown use*,?ar\nUseKeychain yes\nBar x y z\n", ""},
        SyntaxCase{"IgnoreUnknown *,!usekeychain\nFoo yes\nUseKeychain yes\n",
                   "line 3: unknown keyword \"usekeychain\""},
        SyntaxCase{"UseKeychain yes\nIgnoreUnknown UseKeychain\n",
                   "line 1: unknown keyword \"usekeychain\""},
        // Only the first IgnoreUnknown that applies to every destination counts.
        SyntaxCase{"IgnoreUnknown Foo\nIgnoreUnknown Bar\nBar x\n",
                   "line 3: unknown keyword \"bar\""},
        SyntaxCase{"IgnoreUnknown Foo\nFoo \"x\n", "line 2: invalid quotes"},
        SyntaxCase{"IgnoreUnknown Foo\nFoo\n", "line 2: no argument after keyword \"foo\""},
        SyntaxCase{"User\n", "line 1: no argument after keyword \"user\""},
        SyntaxCase{"User =  \n", "line 1: no argument after keyword \"user\""},
        SyntaxCase{"\f\n", "line 1: no argument after keyword \"\\x0c\""},
        SyntaxCase{"Bogus\n", "line 1: no argument after keyword \"bogus\""},
        SyntaxCase{"User \"\"\n", "line 1: empty argument for keyword user"},
        SyntaxCase{"User # comment\n", "line 1: missing argument for keyword user"},
        SyntaxCase{"User a b\n", "line 1: keyword user has extra arguments at end of line"},
        SyntaxCase{"HostName a b\n", "line 1: keyword hostname has extra arguments at end of line"},
        SyntaxCase{"LocalForward 1 h:2 x\n",
                   "line 1: keyword localforward has extra arguments at end of line"},
        SyntaxCase{"Host web \"\"\n", "line 1: empty argument for keyword host"},
        SyntaxCase{"PermitRemoteOpen # none\n",
                   "line 1: missing argument for keyword permitremoteopen"},
        SyntaxCase{"Host web\n  User \"deploy\n", "line 2: invalid quotes"},
        SyntaxCase{"User 'deploy\n", "line 1: invalid quotes"},
        SyntaxCase{"ProxyCommand nc \"%h %p\n", "line 1: invalid quotes"},
        SyntaxCase{"Match\n", "line 1: no argument after keyword \"match\""},
        SyntaxCase{"Match #c\n", "line 1: Match needs one or more attributes"},
        SyntaxCase{"Match \"\"\n", "line 1: Match needs one or more attributes"},
        SyntaxCase{"Match host\n", "line 1: missing Match criteria for \"host\""},
        SyntaxCase{"Match host #x\n", "line 1: missing Match criteria for \"host\""},
        SyntaxCase{"Match foo bar\n", "line 1: unsupported Match attribute \"foo\""},
        SyntaxCase{"Match localnetwork 10.0.0.0/8\n",
                   "line 1: unsupported Match attribute \"localnetwork\""},
        SyntaxCase{"Match all host x\n",
                   "line 1: 'all' cannot be combined with other Match attributes"},
        SyntaxCase{"Match canonical final all\n",
                   "line 1: 'all' cannot be combined with other Match attributes"},
        SyntaxCase{"Match host x \"\" y\n",
                   "line 1: keyword match has extra arguments at end of line"},
        SyntaxCase{"Match exec\n", "line 1: missing Match criteria for \"exec\"",
                   OpenSsh::NotAsked}));

// Every documented keyword takes the arguments the table says: one sample value is accepted by
// both, and an empty argument, a doubled value and a comment in place of the value are judged
// alike. The samples are the client's own defaults where it prints one. The lines stand in a
// block that does not apply to the destination asked about: the client still checks them, but
// acts on none (no name is resolved, for one).
TEST(KeywordTable, EveryKeywordTakesTheArgumentsOpenSshExpects) {
    if (!have_openssh_client()) {
        GTEST_SKIP() << "the OpenSSH client is not installed";
    }
    const auto defaults = openssh_reads("/dev/null", "probe").options;
    const std::map<std::string, std::string> samples = {
        {"host", "elsewhere"},
        {"match", "all"},
        {"include", "/nonexistent-talvik-include/a.conf"},
        {"setenv", "A=b"},
        {"localforward", "8080 localhost:80"},
        {"remoteforward", "8080 localhost:80"},
        {"dynamicforward", "1080"},
        {"canonicalizepermittedcnames", "*.a.example:*.b.example"},
        {"canonicaldomains", "a.example"},
        {"logverbose", "kex.c:*"},
        {"permitremoteopen", "localhost:80"},
    };
    // An alias takes the arguments of the keyword it stands for, whose default is printed.
    const std::map<std::string, std::string> aliases = {
        {"challengeresponseauthentication", "kbdinteractiveauthentication"},
        {"skeyauthentication", "kbdinteractiveauthentication"},
        {"tisauthentication", "kbdinteractiveauthentication"},
        {"dsaauthentication", "pubkeyauthentication"},
        {"hostbasedkeytypes", "hostbasedacceptedalgorithms"},
        {"pubkeyacceptedkeytypes", "pubkeyacceptedalgorithms"},
        {"identityfile2", "identityfile"},
        {"keepalive", "tcpkeepalive"},
        {"protocolkeepalives", "serveraliveinterval"},
        {"setuptimeout", "serveraliveinterval"},
        {"smartcarddevice", "pkcs11provider"},
    };
    // Values the client refuses for what they say, not for their shape.
    const std::set<std::string> value_refusals = {"proxyjump #c", "addkeystoagent false false"};

    std::size_t keywords = 0;
    for (const Keyword& keyword : openssh_keywords()) {
        const std::string name(keyword.name);
        SCOPED_TRACE(name);
        std::string sample = "x";
        const auto alias = aliases.find(name);
        const std::string printed = alias == aliases.end() ? name : alias->second;
        if (const auto found = samples.find(name); found != samples.end()) {
            sample = found->second;
        } else if (const auto given = defaults.find(printed); given != defaults.end()) {
            sample = given->second;
        }
        const std::string lines[] = {name + " " + sample, name + " \"\"",
                                     name + " " + sample + " " + sample, name + " #c"};
        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            const std::string text = "Host elsewhere\n" + line + "\n";
            const bool ours = check_ssh_config_strict(text).has_value();
            if (&line == &lines[0]) {
                EXPECT_TRUE(ours);
            }
            if (value_refusals.contains(line)) {
                EXPECT_TRUE(ours);
                EXPECT_FALSE(openssh_accepts(text));
                continue;
            }
            EXPECT_EQ(ours, openssh_accepts(text));
        }
        ++keywords;
    }
    EXPECT_EQ(keywords, 131u);
}

// Every word in the installed client that it reads as a keyword is in the table: the table is
// complete for the client it is checked against, aliases and deprecated keywords included. The
// client's keyword names are among the strings of its executable (some only as the tail of a
// longer string, which the linker shares); each candidate is offered to the client on a line of
// its own, and it names those it does not know.
std::set<std::string> keyword_candidates() {
    std::ifstream in(testing::openssh_client, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::set<std::string> candidates;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        const char c = i < bytes.size() ? bytes[i] : '\0';
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            continue;
        }
        if (i - start >= 3 && i - start <= 48 && c == '\0') {
            for (std::size_t from = start; i - from >= 3; ++from) {
                candidates.insert(bytes.substr(from, i - from));
            }
        }
        start = i + 1;
    }
    return candidates;
}

// The line numbers of a file's lines that the client reports, with whether it called the
// keyword unknown; and the last line it reached when it stopped short.
struct ClientReport {
    std::map<std::size_t, bool> unknown_by_line;
    bool finished = false;
};

ClientReport report_of(const std::string& errors) {
    ClientReport report;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        report.finished = report.finished || line.find("terminating,") != std::string::npos;
        const auto at = line.find("line ");
        if (at == std::string::npos) {
            continue;
        }
        const std::size_t number = std::strtoul(line.c_str() + at + 5, nullptr, 10);
        report.unknown_by_line[number] = line.find("Bad configuration option") != std::string::npos;
    }
    return report;
}

TEST(KeywordTable, HoldsEveryKeywordTheInstalledClientReads) {
    if (!have_openssh_client()) {
        GTEST_SKIP() << "the OpenSSH client is not installed";
    }
    const std::set<std::string> all = keyword_candidates();
    std::vector<std::string> pending(all.begin(), all.end());
    std::set<std::string> read_by_client;
    const talvik::testing::TempFolder folder("talvik-keywords-");
    // A value error can stop the client short of the end: the rest is offered again.
    for (int round = 0; !pending.empty() && round < 100; ++round) {
        std::string text = "Host elsewhere\n";
        for (const std::string& candidate : pending) {
            text += candidate + " x\n";
        }
        write_file(folder / "config", text);
        const auto reading = openssh_reads(folder / "config", "probe");
        const ClientReport report = report_of(reading.error);
        const std::size_t last = report.finished || report.unknown_by_line.empty()
                                     ? pending.size() + 1
                                     : report.unknown_by_line.rbegin()->first;
        std::vector<std::string> rest;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const std::size_t line = i + 2;
            if (line > last) {
                rest.push_back(pending[i]);
                continue;
            }
            const auto reported = report.unknown_by_line.find(line);
            if (reported == report.unknown_by_line.end() || !reported->second) {
                read_by_client.insert(pending[i]);
            }
        }
        pending = std::move(rest);
    }
    ASSERT_TRUE(pending.empty());

    std::set<std::string> ours;
    for (const Keyword& keyword : openssh_keywords()) {
        ours.emplace(keyword.name);
    }
    for (const std::string& keyword : read_by_client) {
        EXPECT_TRUE(ours.contains(keyword)) << keyword << " is read by the client";
    }
    for (const std::string& keyword : ours) {
        EXPECT_TRUE(read_by_client.contains(keyword)) << keyword << " is not read by the client";
    }
}

// An IgnoreUnknown in a block for some destinations applies only when the client reads the file
// for one of them. Without a destination of its own, the check accepts what the client accepts
// for at least one.
TEST(IgnoreUnknown, AcceptsWhatTheClientAcceptsForSomeDestination) {
    struct Case {
        std::string text;
        std::string destination;
    };
    const Case cases[] = {
        {"Host other\n  IgnoreUnknown UseKeychain\nHost probe\n  UseKeychain yes\n", "other"},
        {"Host other\n  IgnoreUnknown Foo\nHost *\n  IgnoreUnknown Bar\n  Foo x\n", "other"},
        {"Match host other\n  IgnoreUnknown UseKeychain\nHost *\n  UseKeychain yes\n", "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto checked = check_ssh_config_strict(c.text);
        EXPECT_TRUE(checked) << checked.error().message;
        if (!have_openssh_client()) {
            continue;
        }
        const talvik::testing::TempFolder folder("talvik-strict-");
        write_file(folder / "config", c.text);
        EXPECT_TRUE(openssh_reads(folder / "config", c.destination).accepted);
        EXPECT_FALSE(openssh_reads(folder / "config", "probe").accepted);
    }
}

TEST(StrictCheck, NamesTheLineAndKeepsMessagesPrintable) {
    const auto refused =
        check_ssh_config_strict("Host web\n\nUser deploy\n\x01\xff\xe4\xb8\xad=x y\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().line, 4u);
    EXPECT_EQ(refused.error().message, "line 4: unknown keyword \"\\x01\\xff\xe4\xb8\xad\"");

    const auto long_keyword = check_ssh_config_strict(std::string(10000, 'k') + " value\n");
    ASSERT_FALSE(long_keyword);
    EXPECT_LT(long_keyword.error().message.size(), 120u);
    EXPECT_TRUE(utf8::is_valid(long_keyword.error().message));
}

TEST(StrictCheck, LongLinesOfQuotesAndAttributesAreReadInOnePass) {
    std::string quotes = "Match";
    std::string words = "SendEnv";
    for (int i = 0; i < 100000; ++i) {
        quotes += " \"canonical\"";
        words += " \"A\"";
    }
    EXPECT_TRUE(check_ssh_config_strict(quotes + "\n" + words + "\n"));
}

}  // namespace
}  // namespace talvik::ssh_config_import

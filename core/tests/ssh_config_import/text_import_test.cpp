// The import's line reader, on configuration texts given directly (no syntax check before it).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/records/validation_error.hpp"
#include "ssh_config_import/ssh_config_import.hpp"

namespace talvik::ssh_config_import {
namespace {

// Ends up as keepalive_secs in the profiles. It has to lie in the range that validation accepts,
// or each import here would fail.
constexpr std::uint64_t keepalive = 30;

// Runs the line reader on text that has to be accepted. A failure is recorded without stopping the
// test, and an empty preview comes back, so callers check the number of profiles before they index
// into them.
model::ImportPreview import(std::string_view text) {
    auto preview = ssh_config_to_profiles(text, keepalive);
    EXPECT_TRUE(preview) << fmt_ssh_config_import_error(preview.error());
    return preview ? std::move(*preview) : model::ImportPreview{};
}

// Counterpart of import() for text that has to be refused. The second parameter lets a test
// trigger the keepalive rule with otherwise valid text; an unexpected success gives an empty
// string, which matches no expected message.
std::string import_error(std::string_view text, std::uint64_t keepalive_secs = keepalive) {
    auto preview = ssh_config_to_profiles(text, keepalive_secs);
    EXPECT_FALSE(preview);
    return preview ? std::string() : fmt_ssh_config_import_error(preview.error());
}

TEST(TextImport, BuildsACompleteProfileFromAHostBlock) {
    const auto preview = import("Host web\n  HostName 10.0.0.5\n  User deploy\n  Port 2222\n");
    model::HostProfile expected;
    expected.schema_version = 1;
    // The identifier is a fixed prefix and eight hex digits derived from the alias alone; host,
    // user and port play no part, as the tests on repeated aliases below show. Changing the
    // derivation would give already known hosts new identifiers.
    expected.id = "ssh-config-0fd9bc91";
    expected.name = "web";
    expected.host = "10.0.0.5";
    expected.port = 2222;
    expected.username = "deploy";
    expected.group = "";
    expected.notes = "";
    expected.auth = model::AuthAuto{};
    expected.keepalive_secs = keepalive;
    expected.protocol = model::HostProtocol::ssh;
    expected.rdp = std::nullopt;
    ASSERT_EQ(preview.profiles.size(), 1u);
    // Comparing the profile as a whole also covers fields the text never mentions, such as group,
    // notes and rdp.
    EXPECT_EQ(preview.profiles[0], expected);
    EXPECT_TRUE(preview.skipped.empty());
}

TEST(TextImport, WithoutAnyValueAHostGetsPort22UserRootAndAutomaticLogin) {
    const auto preview = import("Host solo\n");
    ASSERT_EQ(preview.profiles.size(), 1u);
    // Without a HostName line the alias itself becomes the address.
    EXPECT_EQ(preview.profiles[0].host, "solo");
    EXPECT_EQ(preview.profiles[0].port, 22);
    EXPECT_EQ(preview.profiles[0].username, "root");
    EXPECT_EQ(preview.profiles[0].auth, model::AuthConfig(model::AuthAuto{}));
}

TEST(TextImport, TheSameAliasAlwaysGivesTheSameIdentifier) {
    // A repeated alias is neither merged nor refused: both blocks become profiles and share one
    // identifier, so identifiers are not unique within a preview.
    const auto first = import("Host web\nHost web\n  User other\n");
    const auto again = import("Host web\n");
    ASSERT_EQ(first.profiles.size(), 2u);
    EXPECT_EQ(first.profiles[0].id, "ssh-config-0fd9bc91");
    EXPECT_EQ(first.profiles[1].id, "ssh-config-0fd9bc91");
    // No size check comes first here, so at() is used: it throws on an empty list where operator[]
    // would be undefined behaviour.
    EXPECT_EQ(again.profiles.at(0).id, "ssh-config-0fd9bc91");
    EXPECT_EQ(first.profiles[1].username, "other");
}

TEST(TextImport, SeveralWordsAreOneAliasHashedWhole) {
    // OpenSSH reads this line as two patterns, but the import keeps the whole value as one alias.
    // Name, host and identifier all come from "web db", and no separate "web" or "db" profile
    // appears.
    const auto preview = import("Host web db\n");
    ASSERT_EQ(preview.profiles.size(), 1u);
    EXPECT_EQ(preview.profiles[0].id, "ssh-config-83191265");
    EXPECT_EQ(preview.profiles[0].name, "web db");
    EXPECT_EQ(preview.profiles[0].host, "web db");
}

TEST(TextImport, FirstUserAndIdentityFileWinLastHostNameWins) {
    // The order of precedence depends on the keyword: later User and IdentityFile lines are
    // dropped, while a later HostName replaces the earlier one. The final HostName has no value
    // and must not clear "b.example".
    const auto preview = import(
        "Host web\n  User one\n  User two\n  HostName a.example\n  HostName b.example\n"
        "  IdentityFile ~/.ssh/one\n  IdentityFile ~/.ssh/two\n  HostName\n");
    ASSERT_EQ(preview.profiles.size(), 1u);
    EXPECT_EQ(preview.profiles[0].username, "one");
    EXPECT_EQ(preview.profiles[0].host, "b.example");
    EXPECT_EQ(preview.profiles[0].auth,
              model::AuthConfig(model::AuthPrivateKey{"~/.ssh/one", false}));
}

TEST(TextImport, WildcardDefaultsFillWhatHostsLackAboveAndBelow) {
    // Defaults also reach the host above them, so they can be filled in only once the whole text
    // has been read. A host's own value beats them wherever it stands: "below" keeps port 2022,
    // although OpenSSH, taking the first value it meets, would use 2200. Among the defaults the
    // first User wins, so "admin" is inherited and "ignored" is not.
    const auto preview = import(
        "Host above\n  User own\n"
        "Host *\n  User admin\n  User ignored\n  Port 2200\n  IdentityFile ~/.ssh/id_default\n"
        "Host below\n  Port 2022\n  IdentityFile ~/.ssh/id_below\n");
    ASSERT_EQ(preview.profiles.size(), 2u);
    const auto& above = preview.profiles[0];
    const auto& below = preview.profiles[1];
    EXPECT_EQ(above.username, "own");
    EXPECT_EQ(above.port, 2200);
    EXPECT_EQ(above.auth, model::AuthConfig(model::AuthPrivateKey{"~/.ssh/id_default", false}));
    EXPECT_EQ(below.username, "admin");
    EXPECT_EQ(below.port, 2022);
    EXPECT_EQ(below.auth, model::AuthConfig(model::AuthPrivateKey{"~/.ssh/id_below", false}));
    EXPECT_EQ(preview.skipped,
              std::vector<std::string>{"Host * skipped as a host entry (safe defaults inherited)"});
}

TEST(TextImport, WildcardAndPatternHostLines) {
    struct Case {
        std::string host_value;
        std::string note;
    };
    // What counts is whether every word is a bare "*": "* *" still gives defaults, while "web *"
    // is a pattern as a whole, so not even "web" is imported from it.
    const Case cases[] = {
        {"*", "Host * skipped as a host entry (safe defaults inherited)"},
        {"* *", "Host * * skipped as a host entry (safe defaults inherited)"},
        {"*.example", "Host *.example skipped because it is a pattern"},
        {"!bad", "Host !bad skipped because it is a pattern"},
        {"web?", "Host web? skipped because it is a pattern"},
        {"web *", "Host web * skipped because it is a pattern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host_value);
        // The "app" host sets no user of its own, so its username shows whether the block before
        // it supplied defaults.
        const auto preview = import("Host " + c.host_value + "\n  User nobody\nHost app\n");
        EXPECT_EQ(preview.skipped, std::vector<std::string>{c.note});
        ASSERT_EQ(preview.profiles.size(), 1u);
        // Only a block of "*" words gives defaults; a pattern block changes nothing.
        EXPECT_EQ(preview.profiles[0].username,
                  c.host_value.find_first_not_of("* ") == std::string::npos ? "nobody" : "root");
    }
}

TEST(TextImport, PortValues) {
    struct Case {
        std::string line;
        std::optional<std::uint16_t> port;  // none: unusable, noted, default port kept
    };
    // The value decides, not the number of digits: a long run of leading zeros is fine, while
    // 99999999999999999999 does not even fit in 64 bits and must be refused rather than wrapped
    // into range. Only one "=" is taken as separator, so "Port==2222" leaves "=2222" as the value.
    // A trailing comment is not cut off here, which makes "22 # comment" unusable.
    const Case cases[] = {
        {"Port 2222", 2222},
        {"Port +22", 22},
        {"Port 0022", 22},
        {"Port 000000000000000000000022", 22},
        {"Port 1", 1},
        {"Port 65535", 65535},
        // One "=" may join key and value, with white space around it or not, as in OpenSSH.
        {"Port=2222", 2222},
        {"Port = 2222", 2222},
        {"Port= 2222", 2222},
        {"Port==2222", std::nullopt},
        {"Port 0", std::nullopt},
        {"Port -22", std::nullopt},
        {"Port 65536", std::nullopt},
        {"Port 99999999999999999999", std::nullopt},
        {"Port 22 # comment", std::nullopt},
        {"Port 22x", std::nullopt},
        {"Port 2 2", std::nullopt},
        {"Port ++22", std::nullopt},
        {"Port +", std::nullopt},
        {"Port", std::nullopt},
        {"Port =", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The default of 2200 differs from the built-in 22, so the test can tell that a host with
        // an unusable port still inherits, as if it had no Port line.
        const auto preview = import("Host *\n  Port 2200\nHost web\n  " + c.line + "\n");
        ASSERT_EQ(preview.profiles.size(), 1u);
        EXPECT_EQ(preview.profiles[0].port, c.port.value_or(2200));
        // The first note is always the one about "Host *", so a port note can only be the second.
        // The size is tested first to keep the index within bounds.
        const bool noted =
            preview.skipped.size() == 2 && preview.skipped[1] == "invalid Port for web";
        EXPECT_EQ(noted, !c.port.has_value());
    }
}

TEST(TextImport, UnusablePortsAreNotedWhereverAPortCounts) {
    const auto preview = import(
        "Port 0\n"                           // before any block: nothing
        "Host *\n  Port 0\n  Port 2200\n"    // in the defaults
        "Host *.example\n  Port 0\n"         // in a pattern block: nothing
        "Host web\n  Port 2022\n  Port x\n"  // also after a usable port
    );
    ASSERT_EQ(preview.profiles.size(), 1u);
    // The unusable "Port x" that follows is noted but does not disturb the 2022 already read.
    EXPECT_EQ(preview.profiles[0].port, 2022);
    EXPECT_EQ(
        preview.skipped,
        (std::vector<std::string>{
            "Host * skipped as a host entry (safe defaults inherited)", "invalid Port for Host *",
            "Host *.example skipped because it is a pattern", "invalid Port for web"}));
}

TEST(TextImport, LeftOutKeywordsAreNotedInLowerCaseWhereverTheyStand) {
    // The keyword alone decides: even "ProxyCommand none", which turns the feature off in OpenSSH,
    // leaves a note. Notes follow the order of the text and leave out the values, so "bastion" and
    // "uptime" do not show up in them.
    const auto preview = import(
        "ProxyCommand none\n"
        "Host *\n  LocalCommand echo\n"
        "Host web\n  PROXYJUMP bastion\n  RemoteCommand uptime\n  include other.conf\n"
        "  HostName web.example\n");
    ASSERT_EQ(preview.profiles.size(), 1u);
    // A left-out keyword does not end the block, so the HostName after the include line still
    // belongs to "web".
    EXPECT_EQ(preview.profiles[0].host, "web.example");
    EXPECT_EQ(preview.skipped,
              (std::vector<std::string>{"proxycommand skipped",
                                        "Host * skipped as a host entry (safe defaults inherited)",
                                        "localcommand skipped", "proxyjump skipped",
                                        "remotecommand skipped", "include skipped"}));
}

TEST(TextImport, MatchEndsTheBlockBeforeIt) {
    // Settings under Match belong to no block, even where OpenSSH would apply them. If the first
    // Match did not close "web", its host would become "other.example", because the last HostName
    // wins. If the second did not close "Host *", "admin" and 2300 would become defaults; instead
    // "web" keeps root and 22 and inherits only the identity file.
    const auto preview = import(
        "Host web\n  HostName web.example\n"
        "Match host web.example\n  User deploy\n  Port 2200\n  HostName other.example\n"
        "Host *\n  IdentityFile ~/.ssh/id_default\n"
        "Match all\n  User admin\n  Port 2300\n");
    ASSERT_EQ(preview.profiles.size(), 1u);
    const auto& web = preview.profiles[0];
    EXPECT_EQ(web.host, "web.example");
    EXPECT_EQ(web.username, "root");
    EXPECT_EQ(web.port, 22);
    EXPECT_EQ(web.auth, model::AuthConfig(model::AuthPrivateKey{"~/.ssh/id_default", false}));
    EXPECT_EQ(preview.skipped,
              (std::vector<std::string>{"match skipped",
                                        "Host * skipped as a host entry (safe defaults inherited)",
                                        "match skipped"}));
}

TEST(TextImport, ValuesAreCopiedVerbatim) {
    // Tokens, variables and "~" are not expanded, so whoever uses a profile receives them exactly
    // as written in the configuration.
    const auto preview =
        import("Host web\n  HostName %h.example\n  User $USER\n  IdentityFile ~/.ssh/id_%r\n");
    ASSERT_EQ(preview.profiles.size(), 1u);
    EXPECT_EQ(preview.profiles[0].host, "%h.example");
    EXPECT_EQ(preview.profiles[0].username, "$USER");
    EXPECT_EQ(preview.profiles[0].auth,
              model::AuthConfig(model::AuthPrivateKey{"~/.ssh/id_%r", false}));
}

TEST(TextImport, LineEndingsWhiteSpaceAndComments) {
    const auto unix_text = import("Host web\n  User deploy\n");
    // The byte sequences are U+00A0, U+3000 and U+2003 in UTF-8. They separate and surround words
    // like a plain space, which goes beyond the blanks and tabs of ordinary configuration files.
    const std::string variants[] = {
        "Host web\r\n  User deploy\r\n",
        "Host web\n  User deploy",    // no line feed at the end
        "Host web\n  User deploy\r",  // a lone carriage return at the end
        "\t# comment\n\nHost\tweb\n\t User \t deploy \t\n#User other\n",
        "Host\xC2\xA0web\n\xE3\x80\x80User deploy\xE2\x80\x83\n",  // Unicode white space
        "host web\nUSER deploy\n",
    };
    for (const std::string& text : variants) {
        SCOPED_TRACE(text);
        const auto preview = import(text);
        // The identifier is compared too, so a carriage return or blank left on the alias would
        // show up here even if it were invisible in the printed name.
        EXPECT_EQ(preview.profiles, unix_text.profiles);
        EXPECT_TRUE(preview.skipped.empty());
    }
}

TEST(TextImport, NothingButCommentsAndBlankLinesGivesNothing) {
    // Text without any host is a success with an empty preview, not an error.
    for (const std::string text : {"", "\n\n", "# one\n   # two\n\t\n", "\r\n"}) {
        const auto preview = import(text);
        EXPECT_TRUE(preview.profiles.empty());
        EXPECT_TRUE(preview.skipped.empty());
    }
}

TEST(TextImport, AnInvalidProfileFailsTheWholeImport) {
    // The expected texts are taken from the model, so rewording a validation message there does
    // not break this test.
    const std::string name_invalid(
        model::ValidationError{model::ValidationErrorKind::NameInvalid}.message());
    const std::string keepalive_invalid(
        model::ValidationError{model::ValidationErrorKind::KeepaliveInvalid}.message());

    // 120 characters is the longest name accepted; the "b" appended below makes it 121.
    const std::string alias_120(120, 'a');
    EXPECT_TRUE(ssh_config_to_profiles("Host " + alias_120 + "\n", keepalive));
    EXPECT_EQ(import_error("Host good\nHost " + alias_120 + "b\n"), "I/O error: " + name_invalid);
    // A Host line without a value still opens a block, with an empty alias, and it is the
    // validation of the finished profile that refuses it.
    EXPECT_EQ(import_error("Host\n"), "I/O error: " + name_invalid);
    // The text is valid here; only the keepalive of 4 seconds is out of range.
    EXPECT_EQ(import_error("Host web\n", 4), "I/O error: " + keepalive_invalid);
    EXPECT_EQ(import_error("Host web\n  User a\x01\n"),
              "I/O error: field contains control characters");

    // Looks at the error itself instead of its formatted text: the kind is InvalidData and the
    // text is the bare validation message, since the "I/O error: " prefix is added only by the
    // formatting function.
    const auto failed = ssh_config_to_profiles("Host " + alias_120 + "b\n", keepalive);
    ASSERT_FALSE(failed);
    const auto* io = std::get_if<SshConfigImportError::Io>(&failed.error().kind);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.kind, IoError::Kind::InvalidData);
    EXPECT_EQ(io->error.text, name_invalid);
}

TEST(TextImport, ManyPortNotesUnderALongAliasStayCheap) {
    // One note per Port line, each naming a 200 kB alias, would need about 20 GB.
    std::string text = "Host " + std::string(200000, 'a') + "\n";
    for (int i = 0; i < 100000; ++i) {
        text += "Port x\n";
    }
    // The alias is far over 120 characters, so the import has to end with the name error. The
    // expectation checks only that message; notes written out in full for each line would show up
    // as exhausted memory rather than as a wrong text.
    EXPECT_EQ(import_error(text), "I/O error: name is empty or too long");
}

}  // namespace
}  // namespace talvik::ssh_config_import

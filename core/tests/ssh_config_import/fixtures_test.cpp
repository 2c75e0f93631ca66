// The import of each fixture file in data/, compared with what the real OpenSSH client reads
// from the same file. Where the import deliberately reads a file differently from OpenSSH, the
// case names the field, what OpenSSH prints, and why.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ssh_config_import/openssh_probe.hpp"
#include "ssh_config_import/ssh_config_import.hpp"

namespace talvik::ssh_config_import {
namespace {

using testing::have_openssh_client;
using testing::openssh_reads;

struct ExpectedHost {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t port;
    std::string user;
    std::optional<std::string> identity_file;
};

// A destination to ask OpenSSH about and the imported profile it corresponds to. `differs` maps
// "hostname", "port" or "user" to what OpenSSH prints where the import reads otherwise; every
// other of the three must be what the import produced.
struct OpenSshCheck {
    std::string alias;
    std::size_t profile;
    std::map<std::string, std::string> differs = {};
};

struct FixtureCase {
    std::string file;
    std::vector<ExpectedHost> hosts;
    std::vector<std::string> notes;
    std::vector<OpenSshCheck> openssh;
    // OpenSSH refuses the file over a value (not its syntax), which the import turns into notes.
    bool openssh_refuses = false;
};

void PrintTo(const FixtureCase& c, std::ostream* out) {
    *out << c.file;
}

constexpr std::uint64_t keepalive = 45;
const std::string wildcard_note = "Host * skipped as a host entry (safe defaults inherited)";
const std::vector<FixtureCase>& fixture_cases() {
    static const std::vector<FixtureCase> cases = {
        {"host_blocks.conf",
         {{"ssh-config-0fd9bc91", "web", "10.0.0.5", 2222, "deploy", std::nullopt},
          {"ssh-config-571cc6c3", "db", "db.internal", 22, "postgres", "~/.ssh/id_db"}},
         {},
         {{"web", 0}, {"db", 1}}},
        {"crlf.conf",
         {{"ssh-config-0fd9bc91", "web", "10.0.0.5", 2222, "deploy", std::nullopt},
          {"ssh-config-571cc6c3", "db", "db.internal", 22, "postgres", std::nullopt}},
         {},
         {{"web", 0}, {"db", 1}}},
        {"tabs.conf",
         {{"ssh-config-0fd9bc91", "web", "10.0.0.7", 2022, "deploy", std::nullopt}},
         {},
         {{"web", 0}}},
        {"wildcard_defaults.conf",
         {{"ssh-config-0fd9bc91", "web", "web.example", 2022, "deploy", "~/.ssh/id_default"},
          {"ssh-config-61da8eed", "bare", "bare.example", 2200, "admin", "~/.ssh/id_default"}},
         {wildcard_note},
         {{"web", 0}, {"bare", 1}}},
        // A host's own values win over the defaults of Host *, wherever that block stands;
        // OpenSSH takes the first value in file order.
        {"wildcard_first.conf",
         {{"ssh-config-0fd9bc91", "web", "web.example", 2022, "deploy", std::nullopt}},
         {wildcard_note},
         {{"web", 0, {{"user", "admin"}, {"port", "2200"}}}}},
        // The whole Host value is one alias and, without HostName, the host name; OpenSSH reads
        // each word as a pattern of its own.
        {"multiple_aliases.conf",
         {{"ssh-config-83191265", "web db", "app.example", 22, "deploy", std::nullopt},
          {"ssh-config-aae2fd3d", "front edge", "front edge", 22, "www", std::nullopt}},
         {},
         {{"web", 0},
          {"db", 0},
          {"front", 1, {{"hostname", "front"}}},
          {"edge", 1, {{"hostname", "edge"}}}}},
        {"patterns.conf",
         {{"ssh-config-1f6a832c", "app", "app.example", 22, "deploy", std::nullopt}},
         {"Host *.example skipped because it is a pattern",
          "Host !bad skipped because it is a pattern", "Host web? skipped because it is a pattern"},
         {{"app", 0}}},
        // Values are copied as they stand: OpenSSH removes the quotes.
        {"quoted_values.conf",
         {{"ssh-config-0fd9bc91", "web", "\"web.example\"", 22, "\"deploy\"", "\"~/.ssh/my key\""}},
         {},
         {{"web", 0, {{"hostname", "web.example"}, {"user", "deploy"}}}}},
        // A "#" after a value is part of the value for the import; OpenSSH ends the line there.
        {"comments.conf",
         {{"ssh-config-0fd9bc91", "web", "web.example", 22, "deploy", std::nullopt},
          {"ssh-config-571cc6c3", "db", "db.example   # primary", 22, "postgres", std::nullopt}},
         {"invalid Port for db"},
         {{"web", 0}, {"db", 1, {{"hostname", "db.example"}, {"port", "2222"}}}}},
        {"only_comments.conf", {}, {}, {}},
        {"key_equals.conf",
         {{"ssh-config-0fd9bc91", "web", "web.example", 2222, "deploy", "~/.ssh/id_web"},
          {"ssh-config-571cc6c3", "db", "db.example", 2200, "postgres", std::nullopt}},
         {},
         {{"web", 0}, {"db", 1}}},
        // Lines under a Match belong to the Match, neither to the Host block nor to the defaults
        // before it. Not compared with OpenSSH: the result of a Match depends on the machine.
        {"match.conf",
         {{"ssh-config-0fd9bc91", "web", "web.example", 22, "root", "~/.ssh/id_default"},
          {"ssh-config-571cc6c3", "db", "db.example", 22, "postgres", "~/.ssh/id_default"}},
         {wildcard_note, "match skipped", "match skipped"},
         {}},
        // Include is reported and not followed; it does not end the block it stands in.
        {"include.conf",
         {{"ssh-config-0fd9bc91", "web", "web.example", 2222, "deploy", std::nullopt}},
         {"include skipped", "include skipped"},
         {{"web", 0}}},
        {"command_keywords.conf",
         {{"ssh-config-0fd9bc91", "web", "web.example", 22, "deploy", std::nullopt},
          {"ssh-config-24330def", "bastion", "bastion.example", 22, "jump", std::nullopt}},
         {"proxycommand skipped", "proxyjump skipped", "proxycommand skipped",
          "localcommand skipped", "remotecommand skipped", "proxyjump skipped"},
         {{"web", 0}, {"bastion", 1}}},
        // Keywords of other clients named by IgnoreUnknown, and deprecated ones and aliases
        // that OpenSSH still reads, do not stop the import.
        {"older_clients.conf",
         {{"ssh-config-0fd9bc91", "web", "web.example", 2222, "deploy", std::nullopt}},
         {wildcard_note},
         {{"web", 0}}},
        // A line may open with the separator, before its key, as OpenSSH reads it; a second one
        // leaves the line without a key.
        {"leading_equals.conf",
         {{"ssh-config-0fd9bc91", "web", "10.0.0.5", 2222, "deploy", "~/.ssh/id_web"}},
         {},
         {{"web", 0}}},
        {"bad_port.conf",
         {{"ssh-config-0fd9bc91", "web", "web.example", 22, "deploy", std::nullopt}},
         {wildcard_note, "invalid Port for Host *", "invalid Port for web"},
         {},
         true},
    };
    return cases;
}

std::filesystem::path fixture(const std::string& file) {
    return std::filesystem::path(TALVIK_TEST_DATA) / file;
}

std::string file_stem(const std::string& file) {
    return file.substr(0, file.find('.'));
}

class FixtureImport : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureImport, ImportsTheExpectedHostsAndNotes) {
    const FixtureCase& c = GetParam();
    const auto preview = read_ssh_config(fixture(c.file), keepalive);
    ASSERT_TRUE(preview) << fmt_ssh_config_import_error(preview.error());

    ASSERT_EQ(preview->profiles.size(), c.hosts.size());
    for (std::size_t i = 0; i < c.hosts.size(); ++i) {
        const model::HostProfile& profile = preview->profiles[i];
        const ExpectedHost& expected = c.hosts[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(profile.schema_version, 1u);
        EXPECT_EQ(profile.id, expected.id);
        EXPECT_EQ(profile.name, expected.name);
        EXPECT_EQ(profile.host, expected.host);
        EXPECT_EQ(profile.port, expected.port);
        EXPECT_EQ(profile.username, expected.user);
        EXPECT_EQ(profile.group, "");
        EXPECT_EQ(profile.notes, "");
        EXPECT_EQ(profile.keepalive_secs, keepalive);
        EXPECT_EQ(profile.protocol, model::HostProtocol::ssh);
        EXPECT_FALSE(profile.rdp.has_value());
        if (expected.identity_file) {
            EXPECT_EQ(profile.auth,
                      model::AuthConfig(model::AuthPrivateKey{*expected.identity_file, false}));
        } else {
            EXPECT_EQ(profile.auth, model::AuthConfig(model::AuthAuto{}));
        }
    }
    EXPECT_EQ(preview->skipped, c.notes);
}

TEST_P(FixtureImport, AgreesWithOpenSshWhereTheRulesAgree) {
    const FixtureCase& c = GetParam();
    if (!have_openssh_client()) {
        GTEST_SKIP() << "the OpenSSH client is not installed";
    }
    if (c.openssh_refuses) {
        const auto reading = openssh_reads(fixture(c.file), "web");
        EXPECT_FALSE(reading.accepted);
        return;
    }
    const auto preview = read_ssh_config(fixture(c.file), keepalive);
    ASSERT_TRUE(preview) << fmt_ssh_config_import_error(preview.error());
    for (const OpenSshCheck& check : c.openssh) {
        SCOPED_TRACE(check.alias);
        const auto reading = openssh_reads(fixture(c.file), check.alias);
        ASSERT_TRUE(reading.accepted) << reading.error;
        const model::HostProfile& profile = preview->profiles.at(check.profile);
        const std::map<std::string, std::string> imported = {
            {"hostname", profile.host},
            {"port", std::to_string(profile.port)},
            {"user", profile.username},
        };
        for (const auto& [field, value] : imported) {
            const auto differs = check.differs.find(field);
            if (differs == check.differs.end()) {
                EXPECT_EQ(reading.options.at(field), value) << field;
            } else {
                EXPECT_EQ(reading.options.at(field), differs->second) << field;
                EXPECT_NE(value, differs->second) << field << " was expected to differ";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FixtureImport, ::testing::ValuesIn(fixture_cases()),
                         [](const auto& param) { return file_stem(param.param.file); });

struct RefusedCase {
    std::string file;
    std::string error;
    bool openssh_accepts;  // the strict check is stricter than OpenSSH here
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.file;
}

class RefusedFixture : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFixture, FailsTheWholeImport) {
    const RefusedCase& c = GetParam();
    const auto preview = read_ssh_config(fixture(c.file), keepalive);
    ASSERT_FALSE(preview);
    EXPECT_EQ(fmt_ssh_config_import_error(preview.error()), c.error);
    const auto* io = std::get_if<SshConfigImportError::Io>(&preview.error().kind);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.kind, IoError::Kind::InvalidData);

    if (have_openssh_client()) {
        EXPECT_EQ(openssh_reads(fixture(c.file), "web").accepted, c.openssh_accepts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFixture,
    ::testing::Values(
        RefusedCase{"unknown_keyword.conf", "I/O error: line 4: unknown keyword \"bogus\"", false},
        RefusedCase{"unclosed_quote.conf", "I/O error: line 3: invalid quotes", false},
        RefusedCase{"missing_value.conf", "I/O error: line 3: no argument after keyword \"user\"",
                    false}),
    [](const auto& param) { return file_stem(param.param.file); });

}  // namespace
}  // namespace talvik::ssh_config_import

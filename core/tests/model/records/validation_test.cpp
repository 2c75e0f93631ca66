/*
 * Tests the validation of host profiles by starting from a profile that passes, changing some of
 * its fields and comparing the kind of error that comes back. A table pairs a maker function with
 * the expected outcome, and one test walks it, building each profile and calling validate() on it.
 * Because validate() reports a single error, the rows with several faults also fix the order in
 * which the checks are made. The remaining tests compare a profile before and after validation and
 * hold the wording of the messages. The cases share no mutable state, so rows can be added or
 * moved freely.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/records/host_profile.hpp"
#include "model/records/validation_error.hpp"

namespace talvik::model {
namespace {

using Kind = ValidationErrorKind;

// The baseline must pass every check, so that a case which changes one field can fail for that
// field alone. Protocol and rdp are left at their defaults, and the ssh cases depend on those
// being ssh and no options: with any other default even the untouched profile would be rejected.
HostProfile valid_ssh_host() {
    HostProfile profile;
    profile.id = "7f3c2a10-host";
    profile.name = "build server";
    profile.host = "build.example.net";
    profile.port = 22;
    profile.username = "deploy";
    profile.auth = AuthAgent{};
    profile.keepalive_secs = 30;
    return profile;
}

// Reuses the ssh baseline and replaces what the rdp rules look at, so id, name, host, username and
// keepalive stay the same in both baselines.
HostProfile valid_rdp_host() {
    HostProfile profile = valid_ssh_host();
    profile.protocol = HostProtocol::rdp;
    profile.port = 3389;
    // The agent auth taken over from the ssh baseline has to go, because an rdp host with anything
    // but a password is rejected with RdpRequiresPassword.
    profile.auth = AuthPassword{.save_to_keyring = true};
    // Default options have to pass on their own. An empty domain is an error, so the default
    // domain must be absent and not an empty string, and width and height must both be unset or
    // form a valid pair.
    profile.rdp = RdpConfig{};
    return profile;
}

// Builds fields of an exact size in bytes, which is the unit the limits are counted in. A piece of
// three bytes taken 40 times gives 120 bytes, the longest name allowed, while 41 times gives 123
// and is rejected although it has far fewer than 120 characters. In the same way 85 pieces reach
// the host limit of 255, and 1333 pieces plus one byte reach the notes limit of 4000. With times
// at 0 the result is empty.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Tells a limit in bytes from one in characters: 43 of these are 129 bytes, one over the username
// limit of 128, though only 43 characters.
const std::string three_byte = "\xE4\xB8\xAD";  // 中
// Being in both classes, it shows which check comes first. A name made of it alone counts as blank
// and gives NameInvalid, the same character between two letters gives ControlCharacters, and in a
// domain the white space rule answers first with RdpDomainInvalid.
const std::string next_line = "\xC2\x85";       // U+0085, white space and a control character
// Separates the white space rules from the control character rule: it is accepted inside a name,
// makes a username blank when it stands alone, and is refused anywhere in a domain.
const std::string no_break_space = "\xC2\xA0";  // U+00A0, white space only
// Shows that the blank check on names knows white space beyond ASCII, since a name of two of these
// is rejected as empty.
const std::string ideographic_space = "\xE3\x80\x80";  // U+3000

// One row of the table. It holds a function and not a finished profile, so the profile is built
// when the test reaches the row and no case can see changes made by another.
struct Case {
    // Goes into every failure text. All rows run inside a single test, so this is what tells a
    // reader which row failed.
    std::string label;
    std::function<HostProfile()> make;
    std::optional<Kind> expected;  // nullopt: valid
};

// The change receives a reference to a fresh baseline and edits it in place; the edited profile is
// then returned by value. The generic lambdas in the table take their parameter type from this
// signature, so p is a HostProfile.
HostProfile ssh_with(const std::function<void(HostProfile&)>& change) {
    HostProfile profile = valid_ssh_host();
    change(profile);
    return profile;
}

// Same scheme on the rdp baseline, for cases that touch the auth or remove the options altogether.
HostProfile rdp_with(const std::function<void(HostProfile&)>& change) {
    HostProfile profile = valid_rdp_host();
    change(profile);
    return profile;
}

// Hands the change the options alone, so r in the table is an RdpConfig and the rest of the
// profile stays valid.
HostProfile rdp_options(const std::function<void(RdpConfig&)>& change) {
    HostProfile profile = valid_rdp_host();
    // The dereference needs options to be present, which valid_rdp_host() guarantees. A case that
    // removes them has to go through rdp_with() instead.
    change(*profile.rdp);
    return profile;
}

// Limits are tested in pairs, the last accepted value beside the first rejected one, such as
// keepalive 5 and 4 or 86400 and 86401. Within name, host, username and notes the blank, length
// and scheme rules answer before the control character rule: a name of one tab is NameInvalid,
// "a\tb" is ControlCharacters. Id and group have no blank or length rule here, so spaces pass in
// both and a group of 10000 bytes is valid.
std::vector<Case> cases() {
    // Some literals depend on how escapes are read. The id with a NUL passes its length of 3,
    // since a plain conversion from the literal would stop at the NUL and leave "a". In "a\x01z"
    // the letter after the escape must not be a hex digit: "\x01b" would be read as the single
    // character 0x1B.
    return {
        {"valid ssh host", valid_ssh_host, std::nullopt},
        {"valid rdp host", valid_rdp_host, std::nullopt},

        // id
        {"empty id", [] { return ssh_with([](auto& p) { p.id = ""; }); }, std::nullopt},
        {"id with tab", [] { return ssh_with([](auto& p) { p.id = "a\tb"; }); },
         Kind::ControlCharacters},
        {"id with nul", [] { return ssh_with([](auto& p) { p.id = std::string("a\0b", 3); }); },
         Kind::ControlCharacters},
        {"id of spaces", [] { return ssh_with([](auto& p) { p.id = "   "; }); }, std::nullopt},

        // name
        {"name of 120 bytes", [] { return ssh_with([](auto& p) { p.name = repeat("n", 120); }); },
         std::nullopt},
        {"name of 121 bytes", [] { return ssh_with([](auto& p) { p.name = repeat("n", 121); }); },
         Kind::NameInvalid},
        {"name of 40 three-byte characters",
         [] { return ssh_with([](auto& p) { p.name = repeat(three_byte, 40); }); }, std::nullopt},
        {"name of 41 three-byte characters",
         [] { return ssh_with([](auto& p) { p.name = repeat(three_byte, 41); }); },
         Kind::NameInvalid},
        {"empty name", [] { return ssh_with([](auto& p) { p.name = ""; }); }, Kind::NameInvalid},
        {"name of spaces", [] { return ssh_with([](auto& p) { p.name = "   "; }); },
         Kind::NameInvalid},
        {"name of one tab", [] { return ssh_with([](auto& p) { p.name = "\t"; }); },
         Kind::NameInvalid},
        {"name of U+0085", [] { return ssh_with([](auto& p) { p.name = next_line; }); },
         Kind::NameInvalid},
        {"name of ideographic spaces",
         [] { return ssh_with([](auto& p) { p.name = ideographic_space + ideographic_space; }); },
         Kind::NameInvalid},
        {"name a tab b", [] { return ssh_with([](auto& p) { p.name = "a\tb"; }); },
         Kind::ControlCharacters},
        {"name with trailing line break",
         [] { return ssh_with([](auto& p) { p.name = "web\n"; }); }, Kind::ControlCharacters},
        {"name with U+0085 inside",
         [] { return ssh_with([](auto& p) { p.name = "a" + next_line + "b"; }); },
         Kind::ControlCharacters},
        {"name with DEL", [] { return ssh_with([](auto& p) { p.name = "a\x7F"; }); },
         Kind::ControlCharacters},
        {"name with U+009F", [] { return ssh_with([](auto& p) { p.name = "a\xC2\x9F"; }); },
         Kind::ControlCharacters},
        {"name with U+00A0 inside",
         [] { return ssh_with([](auto& p) { p.name = "a" + no_break_space + "b"; }); },
         std::nullopt},
        {"name of 200 bytes with a line break",
         [] {
             // 100 + 1 + 99 makes 200 bytes, over the limit of 120, and there is a line break too.
             // The length is judged first, so the control character goes unreported.
             return ssh_with([](auto& p) { p.name = repeat("n", 100) + "\n" + repeat("n", 99); });
         },
         Kind::NameInvalid},
        {"name length counts surrounding spaces",
         [] { return ssh_with([](auto& p) { p.name = " " + repeat("n", 119) + " "; }); },
         Kind::NameInvalid},

        // host
        {"host of spaces", [] { return ssh_with([](auto& p) { p.host = "   "; }); },
         Kind::HostEmpty},
        {"empty host", [] { return ssh_with([](auto& p) { p.host = ""; }); }, Kind::HostEmpty},
        {"host of 255 bytes", [] { return ssh_with([](auto& p) { p.host = repeat("h", 255); }); },
         std::nullopt},
        {"host of 256 bytes", [] { return ssh_with([](auto& p) { p.host = repeat("h", 256); }); },
         Kind::HostInvalid},
        {"host of 85 three-byte characters",
         [] { return ssh_with([](auto& p) { p.host = repeat(three_byte, 85); }); }, std::nullopt},
        {"host of 86 three-byte characters",
         [] { return ssh_with([](auto& p) { p.host = repeat(three_byte, 86); }); },
         Kind::HostInvalid},
        {"host with scheme",
         [] { return ssh_with([](auto& p) { p.host = "ssh://build.example.net"; }); },
         Kind::HostInvalid},
        {"host with scheme marker inside",
         [] { return ssh_with([](auto& p) { p.host = "a://b"; }); }, Kind::HostInvalid},
        {"host with colon and slash",
         [] { return ssh_with([](auto& p) { p.host = "fe80::1/64"; }); }, std::nullopt},
        {"host with line break", [] { return ssh_with([](auto& p) { p.host = "a\nb"; }); },
         Kind::ControlCharacters},
        {"host with U+0085", [] { return ssh_with([](auto& p) { p.host = "a" + next_line; }); },
         Kind::ControlCharacters},
        {"host with scheme and control character",
         [] { return ssh_with([](auto& p) { p.host = "ssh://a\t"; }); }, Kind::HostInvalid},

        // username
        {"username of spaces", [] { return ssh_with([](auto& p) { p.username = "  "; }); },
         Kind::UserEmpty},
        {"username of U+00A0",
         [] { return ssh_with([](auto& p) { p.username = no_break_space; }); }, Kind::UserEmpty},
        {"username of 128 bytes",
         [] { return ssh_with([](auto& p) { p.username = repeat("u", 128); }); }, std::nullopt},
        {"username of 129 bytes",
         [] { return ssh_with([](auto& p) { p.username = repeat("u", 129); }); },
         Kind::UserTooLong},
        {"username of 64 two-byte characters",
         [] { return ssh_with([](auto& p) { p.username = repeat("\xC3\xA9", 64); }); },
         std::nullopt},
        {"username of 43 three-byte characters",
         [] { return ssh_with([](auto& p) { p.username = repeat(three_byte, 43); }); },
         Kind::UserTooLong},
        {"username with tab", [] { return ssh_with([](auto& p) { p.username = "a\tb"; }); },
         Kind::ControlCharacters},

        // port
        {"port 0", [] { return ssh_with([](auto& p) { p.port = 0; }); }, Kind::PortInvalid},
        {"port 1", [] { return ssh_with([](auto& p) { p.port = 1; }); }, std::nullopt},
        {"port 65535", [] { return ssh_with([](auto& p) { p.port = 65535; }); }, std::nullopt},

        // notes and group
        {"notes of 4000 bytes",
         [] { return ssh_with([](auto& p) { p.notes = repeat("x", 4000); }); }, std::nullopt},
        {"notes of 4001 bytes",
         [] { return ssh_with([](auto& p) { p.notes = repeat("x", 4001); }); }, Kind::NotesTooLong},
        {"notes of 1333 three-byte characters and one byte",
         [] { return ssh_with([](auto& p) { p.notes = repeat(three_byte, 1333) + "x"; }); },
         std::nullopt},
        {"notes of 1334 three-byte characters",
         [] { return ssh_with([](auto& p) { p.notes = repeat(three_byte, 1334); }); },
         Kind::NotesTooLong},
        {"notes with line break",
         [] { return ssh_with([](auto& p) { p.notes = "line one\nline two"; }); },
         Kind::ControlCharacters},
        {"blank notes", [] { return ssh_with([](auto& p) { p.notes = "   "; }); }, std::nullopt},
        {"blank group", [] { return ssh_with([](auto& p) { p.group = "   "; }); }, std::nullopt},
        {"long group", [] { return ssh_with([](auto& p) { p.group = repeat("g", 10000); }); },
         std::nullopt},
        {"group with tab", [] { return ssh_with([](auto& p) { p.group = "a\tb"; }); },
         Kind::ControlCharacters},
        {"group with U+0085", [] { return ssh_with([](auto& p) { p.group = next_line; }); },
         Kind::ControlCharacters},

        // keepalive
        {"keepalive 4", [] { return ssh_with([](auto& p) { p.keepalive_secs = 4; }); },
         Kind::KeepaliveInvalid},
        {"keepalive 5", [] { return ssh_with([](auto& p) { p.keepalive_secs = 5; }); },
         std::nullopt},
        {"keepalive 86400", [] { return ssh_with([](auto& p) { p.keepalive_secs = 86400; }); },
         std::nullopt},
        {"keepalive 86401", [] { return ssh_with([](auto& p) { p.keepalive_secs = 86401; }); },
         Kind::KeepaliveInvalid},
        {"keepalive 0", [] { return ssh_with([](auto& p) { p.keepalive_secs = 0; }); },
         Kind::KeepaliveInvalid},
        {"keepalive at the top of its width",
         [] { return ssh_with([](auto& p) { p.keepalive_secs = UINT64_MAX; }); },
         Kind::KeepaliveInvalid},

        // auth
        {"private key with path",
         [] {
             // Only the text of the path is at stake: no key file is created by the test, and the
             // profile is still expected to pass.
             return ssh_with([](auto& p) { p.auth = AuthPrivateKey{"~/.ssh/id_ed25519", true}; });
         },
         std::nullopt},
        {"private key with path of spaces",
         [] { return ssh_with([](auto& p) {
                  // Spaces count as an empty path, as they do for name, host and username.
                  p.auth = AuthPrivateKey{"   ", false};
              }); },
         Kind::PrivateKeyPathEmpty},
        {"private key with empty path",
         [] { return ssh_with([](auto& p) {
                  p.auth = AuthPrivateKey{"", false};
              }); },
         Kind::PrivateKeyPathEmpty},
        {"private key with path of one tab",
         [] { return ssh_with([](auto& p) {
                  // The order differs from the name here. A name of one tab is reported as blank,
                  // but for a key path the control character check comes before the blank check.
                  p.auth = AuthPrivateKey{"\t", false};
              }); },
         Kind::ControlCharacters},
        {"private key with line break in path",
         [] { return ssh_with([](auto& p) {
                  // The path is not blank, so this rests on the control character alone; a
                  // trailing line break is not trimmed away.
                  p.auth = AuthPrivateKey{"/k\n", false};
              }); },
         Kind::ControlCharacters},
        {"auto auth", [] { return ssh_with([](auto& p) { p.auth = AuthAuto{}; }); }, std::nullopt},
        {"password auth", [] { return ssh_with([](auto& p) { p.auth = AuthPassword{}; }); },
         std::nullopt},

        // rdp: protocol and auth
        {"rdp host with auto auth", [] { return rdp_with([](auto& p) { p.auth = AuthAuto{}; }); },
         Kind::RdpRequiresPassword},
        {"rdp host with auto auth and no options",
         [] {
             // Two faults at once: the wrong auth and no options. RdpRequiresPassword is expected,
             // so the auth is judged before the missing options.
             return rdp_with([](auto& p) {
                 p.auth = AuthAuto{};
                 p.rdp.reset();
             });
         },
         Kind::RdpRequiresPassword},
        {"rdp host with agent auth", [] { return rdp_with([](auto& p) { p.auth = AuthAgent{}; }); },
         Kind::RdpRequiresPassword},
        {"rdp host with valid private key",
         [] { return rdp_with([](auto& p) {
                  // The path is valid, which lets the key pass its own check and leaves the auth
                  // method as the reason for the rejection.
                  p.auth = AuthPrivateKey{"/k", false};
              }); },
         Kind::RdpRequiresPassword},
        {"rdp host with blank private key path",
         [] {
             // Three faults: a blank key path, an auth method rdp does not accept, and no options.
             // The path wins, so the checks on the auth data come before the rules tied to the
             // protocol.
             return rdp_with([](auto& p) {
                 p.auth = AuthPrivateKey{" ", false};
                 p.rdp.reset();
             });
         },
         Kind::PrivateKeyPathEmpty},
        {"rdp host without options", [] { return rdp_with([](auto& p) { p.rdp.reset(); }); },
         Kind::RdpConfigMissing},

        // rdp: domain
        {"domain of letters", [] { return rdp_options([](auto& r) { r.domain = "CORP"; }); },
         std::nullopt},
        {"empty domain", [] { return rdp_options([](auto& r) { r.domain = ""; }); },
         Kind::RdpDomainInvalid},
        {"domain of 255 bytes",
         [] { return rdp_options([](auto& r) { r.domain = repeat("d", 255); }); }, std::nullopt},
        {"domain of 256 bytes",
         [] { return rdp_options([](auto& r) { r.domain = repeat("d", 256); }); },
         Kind::RdpDomainInvalid},
        {"domain of 86 three-byte characters",
         [] { return rdp_options([](auto& r) { r.domain = repeat(three_byte, 86); }); },
         Kind::RdpDomainInvalid},
        {"domain with space", [] { return rdp_options([](auto& r) { r.domain = "my corp"; }); },
         Kind::RdpDomainInvalid},
        {"domain with U+00A0",
         [] { return rdp_options([](auto& r) { r.domain = "a" + no_break_space; }); },
         Kind::RdpDomainInvalid},
        {"domain with tab", [] { return rdp_options([](auto& r) { r.domain = "a\tb"; }); },
         Kind::RdpDomainInvalid},
        {"domain with U+0085",
         [] { return rdp_options([](auto& r) { r.domain = "a" + next_line; }); },
         Kind::RdpDomainInvalid},
        {"domain with U+0001", [] { return rdp_options([](auto& r) { r.domain = "a\x01z"; }); },
         Kind::ControlCharacters},
        {"domain with control character and reverse solidus",
         [] { return rdp_options([](auto& r) { r.domain = "a\x01\\"; }); },
         Kind::ControlCharacters},
        {"domain with reverse solidus",
         [] { return rdp_options([](auto& r) { r.domain = "CORP\\x"; }); }, Kind::RdpDomainInvalid},
        {"domain with quotation mark",
         [] { return rdp_options([](auto& r) { r.domain = "CORP\""; }); }, Kind::RdpDomainInvalid},
        {"domain with multi-byte letters",
         [] { return rdp_options([](auto& r) { r.domain = three_byte + three_byte; }); },
         std::nullopt},

        // rdp: dimensions
        {"1920 by 1080",
         [] {
             return rdp_options([](auto& r) {
                 r.width = 1920;
                 r.height = 1080;
             });
         },
         std::nullopt},
        {"1919 by 1080",
         [] {
             // 1919 lies within 200 to 8192, so the range check passes and the odd width gets its
             // own kind of error.
             return rdp_options([](auto& r) {
                 r.width = 1919;
                 r.height = 1080;
             });
         },
         Kind::RdpWidthOdd},
        {"8192 by 8192",
         [] {
             // The upper limit is inclusive for both sides, and no rule on the total number of
             // pixels gets in the way.
             return rdp_options([](auto& r) {
                 r.width = 8192;
                 r.height = 8192;
             });
         },
         std::nullopt},
        {"200 by 200",
         [] {
             // The lower limit is inclusive as well.
             return rdp_options([](auto& r) {
                 r.width = 200;
                 r.height = 200;
             });
         },
         std::nullopt},
        {"width 199",
         [] {
             // 199 is both too small and odd. The range check comes first, so RdpWidthOdd is not
             // reported.
             return rdp_options([](auto& r) {
                 r.width = 199;
                 r.height = 1080;
             });
         },
         Kind::RdpDimensionsInvalid},
        {"width 8193",
         [] {
             // Odd and one above the limit; the range decides again.
             return rdp_options([](auto& r) {
                 r.width = 8193;
                 r.height = 1080;
             });
         },
         Kind::RdpDimensionsInvalid},
        {"width 8194",
         [] {
             // An even width above the limit shows that the range check rejects it without any
             // help from the odd width rule.
             return rdp_options([](auto& r) {
                 r.width = 8194;
                 r.height = 1080;
             });
         },
         Kind::RdpDimensionsInvalid},
        {"height 199",
         [] {
             // The width is valid in this case and the next, so the height must have its own range
             // check at each end.
             return rdp_options([](auto& r) {
                 r.width = 1920;
                 r.height = 199;
             });
         },
         Kind::RdpDimensionsInvalid},
        {"height 8193",
         [] {
             return rdp_options([](auto& r) {
                 r.width = 1920;
                 r.height = 8193;
             });
         },
         Kind::RdpDimensionsInvalid},
        {"width without height", [] { return rdp_options([](auto& r) { r.width = 1920; }); },
         Kind::RdpDimensionsInvalid},
        {"height without width", [] { return rdp_options([](auto& r) { r.height = 1080; }); },
         Kind::RdpDimensionsInvalid},
        {"odd height",
         [] {
             // Only the width has to be even; a height of 1081 is accepted.
             return rdp_options([](auto& r) {
                 r.width = 1920;
                 r.height = 1081;
             });
         },
         std::nullopt},
        {"odd width and height out of range",
         [] {
             // The width of 201 is in range but odd, and the height of 100 is too small. The range
             // of both sides is checked before the width is tested for being even, otherwise this
             // would be RdpWidthOdd.
             return rdp_options([](auto& r) {
                 r.width = 201;
                 r.height = 100;
             });
         },
         Kind::RdpDimensionsInvalid},
        {"odd width without height", [] { return rdp_options([](auto& r) { r.width = 1919; }); },
         Kind::RdpDimensionsInvalid},

        // rdp: scale
        {"scale 25", [] { return rdp_options([](auto& r) { r.scale_percent = 25; }); },
         std::nullopt},
        {"scale 300", [] { return rdp_options([](auto& r) { r.scale_percent = 300; }); },
         std::nullopt},
        {"scale 24", [] { return rdp_options([](auto& r) { r.scale_percent = 24; }); },
         Kind::RdpScaleInvalid},
        {"scale 301", [] { return rdp_options([](auto& r) { r.scale_percent = 301; }); },
         Kind::RdpScaleInvalid},
        {"scale 0", [] { return rdp_options([](auto& r) { r.scale_percent = 0; }); },
         Kind::RdpScaleInvalid},
        {"flags and policy take any value",
         [] {
             // These settings have no rule of their own. Changing three at once is enough, since a
             // rejection of any one of them would fail the case.
             return rdp_options([](auto& r) {
                 r.adaptive_resolution = true;
                 r.clipboard_enabled = false;
                 r.security = RdpSecurityPolicy::tls_only;
             });
         },
         std::nullopt},

        // ssh with rdp options
        {"ssh host with default rdp options",
         [] { return ssh_with([](auto& p) { p.rdp = RdpConfig{}; }); }, Kind::SshWithRdpConfig},

        // order between fields: the earlier check decides
        {"control character in id before blank name",
         [] {
             // A blank name would give NameInvalid, so the answer shows that the id is checked
             // before the name.
             return ssh_with([](auto& p) {
                 p.id = "\t";
                 p.name = "";
             });
         },
         Kind::ControlCharacters},
        {"invalid name before blank host",
         [] {
             return ssh_with([](auto& p) {
                 p.name = "";
                 p.host = "";
             });
         },
         Kind::NameInvalid},
        {"control character in name before blank host",
         [] {
             // The control character check belongs to each field in turn. If it ran over all
             // fields after the blank checks, the empty host would be reported here as HostEmpty.
             return ssh_with([](auto& p) {
                 p.name = "a\tb";
                 p.host = "";
             });
         },
         Kind::ControlCharacters},
        {"control character in host before blank username",
         [] {
             // The same holds one field later: the host is finished, control characters included,
             // before the username is looked at.
             return ssh_with([](auto& p) {
                 p.host = "a\tb";
                 p.username = "";
             });
         },
         Kind::ControlCharacters},
        {"blank username before port 0",
         [] {
             return ssh_with([](auto& p) {
                 p.username = "";
                 p.port = 0;
             });
         },
         Kind::UserEmpty},
        {"port 0 before long notes",
         [] {
             // 4001 bytes is one over the notes limit, so both fields are wrong and the port is
             // reported.
             return ssh_with([](auto& p) {
                 p.port = 0;
                 p.notes = repeat("x", 4001);
             });
         },
         Kind::PortInvalid},
        {"long notes before control character in group",
         [] {
             // Notes come before group; a tab in the group alone would give ControlCharacters.
             return ssh_with([](auto& p) {
                 p.notes = repeat("x", 4001);
                 p.group = "\t";
             });
         },
         Kind::NotesTooLong},
        {"long notes with line break",
         [] { return ssh_with([](auto& p) { p.notes = repeat("x", 4000) + "\n"; }); },
         Kind::NotesTooLong},
        {"control character in notes before keepalive",
         [] {
             // The notes are short enough, so the line break is their only fault, and it is
             // reported ahead of a keepalive below 5.
             return ssh_with([](auto& p) {
                 p.notes = "\n";
                 p.keepalive_secs = 0;
             });
         },
         Kind::ControlCharacters},
        {"keepalive before private key path",
         [] {
             return ssh_with([](auto& p) {
                 p.keepalive_secs = 1;
                 // A default private key has an empty path, which would be PrivateKeyPathEmpty if
                 // the keepalive of 1 did not fail first.
                 p.auth = AuthPrivateKey{};
             });
         },
         Kind::KeepaliveInvalid},
        {"private key path before ssh host with rdp options",
         [] {
             // An ssh host must not carry rdp options, but that rule is reached only after the
             // auth data has been checked.
             return ssh_with([](auto& p) {
                 p.auth = AuthPrivateKey{};
                 p.rdp = RdpConfig{};
             });
         },
         Kind::PrivateKeyPathEmpty},
        {"domain before dimensions",
         [] {
             // The width of 1 is out of range and has no height beside it, yet the empty domain is
             // reported first.
             return rdp_options([](auto& r) {
                 r.domain = "";
                 r.width = 1;
             });
         },
         Kind::RdpDomainInvalid},
        {"dimensions before scale",
         [] {
             // A height without a width already breaks the dimension rule, so the scale of 1,
             // below the minimum of 25, is not reached.
             return rdp_options([](auto& r) {
                 r.height = 1080;
                 r.scale_percent = 1;
             });
         },
         Kind::RdpDimensionsInvalid},
        {"odd width before scale",
         [] {
             // The size is in range, so the odd width is the first fault met. The order inside the
             // options is therefore domain, range, even width, scale.
             return rdp_options([](auto& r) {
                 r.width = 1919;
                 r.height = 1080;
                 r.scale_percent = 1;
             });
         },
         Kind::RdpWidthOdd},
    };
}

// Uses checks that do not end the test, so one run lists every row that fails and not just the
// first.
TEST(HostProfileValidation, EachRuleAndBoundary) {
    for (const Case& c : cases()) {
        const HostProfile profile = c.make();
        const auto result = profile.validate();
        if (!c.expected) {
            // The streamed text is evaluated only when the check fails, that is, when there is an
            // error to read. Calling error() outside the macro would also reach it for profiles
            // that passed.
            EXPECT_TRUE(result.has_value())
                << c.label << ": rejected with \"" << result.error().message() << "\"";
        } else if (result.has_value()) {
            // There is no error to compare in this branch, so the expected message is built from
            // the kind alone.
            ADD_FAILURE() << c.label << ": accepted, expected \""
                          << ValidationError{*c.expected}.message() << "\"";
        } else {
            EXPECT_EQ(result.error().kind, *c.expected)
                << c.label << ": got \"" << result.error().message() << "\", expected \""
                << ValidationError{*c.expected}.message() << "\"";
        }
    }
}

// Validation must judge the fields as they stand, without trimming or filling them in. The padded
// name would show trimming, and the rdp baseline with a domain set brings the options into the
// comparison.
TEST(HostProfileValidation, ValidatingChangesNothing) {
    HostProfile profile = valid_rdp_host();
    profile.name = "  padded name  ";
    profile.rdp->domain = "CORP";
    // A copy by value, so a change made to the original, options included, would show up as a
    // difference.
    const HostProfile before = profile;
    // Validation has to succeed here: after a failure the later checks would not have run, and the
    // comparison would say nothing about them.
    ASSERT_TRUE(profile.validate().has_value());
    EXPECT_EQ(profile, before);
}

// Compares whole texts, so any rewording has to be made here as well. Several texts state limits
// that the case table tests, such as 200 to 8192 pixels or 25 to 300 percent, and those must
// change together. The list is written by hand, so a new kind needs its own row.
TEST(HostProfileValidation, MessagesAreTheFixedTexts) {
    struct Text {
        Kind kind;
        std::string_view message;
    };
    const Text texts[] = {
        {Kind::ControlCharacters, "field contains control characters"},
        {Kind::HostEmpty, "host is empty"},
        {Kind::UserEmpty, "user is empty"},
        {Kind::NameInvalid, "name is empty or too long"},
        {Kind::HostInvalid, "host is too long or contains a URI scheme"},
        {Kind::PortInvalid, "port must be between 1 and 65535"},
        {Kind::NotesTooLong, "notes are too long"},
        {Kind::RdpConfigMissing, "RDP configuration is required for an RDP host"},
        {Kind::RdpRequiresPassword, "RDP hosts require password authentication"},
        {Kind::SshWithRdpConfig, "SSH hosts cannot contain RDP configuration"},
        {Kind::RdpDomainInvalid, "RDP domain is invalid"},
        {Kind::RdpDimensionsInvalid, "RDP dimensions must be between 200 and 8192 pixels"},
        {Kind::RdpWidthOdd, "RDP width must be even"},
        {Kind::RdpScaleInvalid, "RDP scale must be between 25 and 300 percent"},
        {Kind::UserTooLong, "user is too long"},
        {Kind::KeepaliveInvalid, "keepalive must be between 5 and 86400 seconds"},
        {Kind::PrivateKeyPathEmpty, "private key path is empty"},
    };
    for (const Text& text : texts) {
        // The kind is the only input, so a message cannot name the offending field or its value.
        EXPECT_EQ(ValidationError{text.kind}.message(), text.message);
    }
}

// Joins the two halves tested above: the error returned by validate() must carry the text of the
// fault found first.
TEST(HostProfileValidation, ErrorTextIsTheMessageOfTheFirstFailure) {
    HostProfile profile = valid_ssh_host();
    // 201 bytes with a line break at the end breaks both name rules, and the expected text is the
    // one for the length.
    profile.name = repeat("n", 200) + "\n";
    const auto result = profile.validate();
    // Stops the test if the profile was accepted, because the next line reads an error that would
    // not exist.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "name is empty or too long");
}

}  // namespace
}  // namespace talvik::model

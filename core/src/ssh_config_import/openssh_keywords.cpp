/*
 * Answers which keywords the client knows and what shape of arguments each takes, from one table
 * built at compile time. The table is kept sorted by name: the lookup is a binary search that
 * relies on this order, and the full listing hands out the same rows in the same order. Nothing is
 * allocated or changed at run time, so concurrent calls need no locking. A name that is not found
 * differs from a row marked Any: the first is unknown, the second is known but its arguments are
 * ignored.
 */
#include "ssh_config_import/openssh_keywords.hpp"

#include <algorithm>
#include <array>

namespace talvik::ssh_config_import {

namespace {

// A new row goes at its place in byte order, where a name comes before longer names that begin
// with it: "cipher", "ciphers", then "clearallforwardings". Names must be lower case, as the
// lookup compares them byte for byte. An alias has a row of its own with the same argument shape
// as the keyword its note names, and the two have to be changed together. The note is all that
// links them: looking up "keepalive" returns "keepalive", not "tcpkeepalive". The array takes its
// length from the rows, so no count needs updating.
constexpr auto keywords = std::to_array<Keyword>({
    {"addkeystoagent", Arguments::OneOrTwo},
    {"addressfamily", Arguments::One},
    {"afstokenpassing", Arguments::Any},  // read and ignored
    {"batchmode", Arguments::One},
    {"bindaddress", Arguments::One},
    {"bindinterface", Arguments::One},
    {"canonicaldomains", Arguments::List},
    {"canonicalizefallbacklocal", Arguments::One},
    {"canonicalizehostname", Arguments::One},
    {"canonicalizemaxdots", Arguments::One},
    {"canonicalizepermittedcnames", Arguments::List},
    {"casignaturealgorithms", Arguments::One},
    {"certificatefile", Arguments::One},
    {"challengeresponseauthentication", Arguments::One},  // as kbdinteractiveauthentication
    {"checkhostip", Arguments::One},
    {"cipher", Arguments::Any},  // read and ignored
    {"ciphers", Arguments::One},
    {"clearallforwardings", Arguments::One},
    {"compression", Arguments::One},
    {"compressionlevel", Arguments::Any},  // read and ignored
    {"connectionattempts", Arguments::One},
    {"connecttimeout", Arguments::One},
    {"controlmaster", Arguments::One},
    {"controlpath", Arguments::One},
    {"controlpersist", Arguments::One},
    {"dsaauthentication", Arguments::One},  // as pubkeyauthentication
    {"dynamicforward", Arguments::One},
    {"enableescapecommandline", Arguments::One},
    {"enablesshkeysign", Arguments::One},
    {"escapechar", Arguments::One},
    {"exitonforwardfailure", Arguments::One},
    {"fallbacktorsh", Arguments::Any},  // read and ignored
    {"fingerprinthash", Arguments::One},
    {"forkafterauthentication", Arguments::One},
    {"forwardagent", Arguments::One},
    {"forwardx11", Arguments::One},
    {"forwardx11timeout", Arguments::One},
    {"forwardx11trusted", Arguments::One},
    {"gatewayports", Arguments::One},
    {"globalknownhostsfile", Arguments::List},
    {"globalknownhostsfile2", Arguments::Any},  // read and ignored
    {"gssapiauthentication", Arguments::One},
    {"gssapiclientidentity", Arguments::One},
    {"gssapidelegatecredentials", Arguments::One},
    {"gssapikexalgorithms", Arguments::One},
    {"gssapikeyexchange", Arguments::One},
    {"gssapirenewalforcesrekey", Arguments::One},
    {"gssapiserveridentity", Arguments::One},
    {"gssapitrustdns", Arguments::One},
    {"hashknownhosts", Arguments::One},
    {"host", Arguments::List},
    {"hostbasedacceptedalgorithms", Arguments::One},
    {"hostbasedauthentication", Arguments::One},
    {"hostbasedkeytypes", Arguments::One},  // as hostbasedacceptedalgorithms
    {"hostkeyalgorithms", Arguments::One},
    {"hostkeyalias", Arguments::One},
    {"hostname", Arguments::One},
    {"identitiesonly", Arguments::One},
    {"identityagent", Arguments::One},
    {"identityfile", Arguments::One},
    {"identityfile2", Arguments::One},  // as identityfile
    {"ignoreunknown", Arguments::One},
    {"include", Arguments::List},
    {"ipqos", Arguments::OneOrTwo},
    {"kbdinteractiveauthentication", Arguments::One},
    {"kbdinteractivedevices", Arguments::One},
    {"keepalive", Arguments::One},               // as tcpkeepalive
    {"kerberosauthentication", Arguments::Any},  // read and ignored
    {"kerberostgtpassing", Arguments::Any},      // read and ignored
    {"kexalgorithms", Arguments::One},
    {"knownhostscommand", Arguments::Rest},
    {"localcommand", Arguments::Rest},
    {"localforward", Arguments::OneOrTwo},
    {"loglevel", Arguments::One},
    {"logverbose", Arguments::List},
    {"macs", Arguments::One},
    {"match", Arguments::Criteria},
    {"nohostauthenticationforlocalhost", Arguments::One},
    {"numberofpasswordprompts", Arguments::One},
    {"passwordauthentication", Arguments::One},
    {"permitlocalcommand", Arguments::One},
    {"permitremoteopen", Arguments::NonEmptyList},
    {"pkcs11provider", Arguments::One},
    {"port", Arguments::One},
    {"preferredauthentications", Arguments::One},
    {"protocol", Arguments::Any},            // read and ignored
    {"protocolkeepalives", Arguments::One},  // as serveraliveinterval
    {"proxycommand", Arguments::Rest},
    {"proxyjump", Arguments::Rest},
    {"proxyusefdpass", Arguments::One},
    {"pubkeyacceptedalgorithms", Arguments::One},
    {"pubkeyacceptedkeytypes", Arguments::One},  // as pubkeyacceptedalgorithms
    {"pubkeyauthentication", Arguments::One},
    {"rekeylimit", Arguments::OneOrTwo},
    {"remotecommand", Arguments::Rest},
    {"remoteforward", Arguments::OneOrTwo},
    {"requesttty", Arguments::One},
    {"requiredrsasize", Arguments::One},
    {"revokedhostkeys", Arguments::One},
    {"rhostsauthentication", Arguments::Any},     // read and ignored
    {"rhostsrsaauthentication", Arguments::Any},  // read and ignored
    {"rsaauthentication", Arguments::Any},        // read and ignored
    {"securitykeyprovider", Arguments::One},
    {"sendenv", Arguments::List},
    {"serveralivecountmax", Arguments::One},
    {"serveraliveinterval", Arguments::One},
    {"sessiontype", Arguments::One},
    {"setenv", Arguments::List},
    {"setuptimeout", Arguments::One},        // as serveraliveinterval
    {"skeyauthentication", Arguments::One},  // as kbdinteractiveauthentication
    {"smartcarddevice", Arguments::One},     // as pkcs11provider
    {"stdinnull", Arguments::One},
    {"streamlocalbindmask", Arguments::One},
    {"streamlocalbindunlink", Arguments::One},
    {"stricthostkeychecking", Arguments::One},
    {"syslogfacility", Arguments::One},
    {"tcpkeepalive", Arguments::One},
    {"tisauthentication", Arguments::One},  // as kbdinteractiveauthentication
    {"tunnel", Arguments::One},
    {"tunneldevice", Arguments::One},
    {"updatehostkeys", Arguments::One},
    {"useblacklistedkeys", Arguments::Any},  // read and ignored
    {"useprivilegedport", Arguments::Any},   // read and ignored
    {"user", Arguments::One},
    {"userknownhostsfile", Arguments::List},
    {"userknownhostsfile2", Arguments::Any},  // read and ignored
    {"useroaming", Arguments::Any},           // read and ignored
    {"usersh", Arguments::Any},               // read and ignored
    {"verifyhostkeydns", Arguments::One},
    {"visualhostkey", Arguments::One},
    {"xauthlocation", Arguments::One},
});

// A row out of order stops the build here; without this check the binary search could miss
// keywords that are in the table. Equal neighbours still count as sorted, so a name entered twice
// compiles, and the lookup then returns the first of the two rows.
static_assert(std::is_sorted(keywords.begin(), keywords.end(),
                             [](const Keyword& a, const Keyword& b) { return a.name < b.name; }));

}  // namespace

// The span refers to the static table itself, so it stays valid for the whole run and callers need
// not copy it.
std::span<const Keyword> openssh_keywords() {
    return keywords;
}

// The comparison does not fold case: "port" is found, while "Port" sorts before every row and
// gives nullopt. Callers therefore lower-case the name first, as the parameter's name says.
std::optional<Keyword> find_openssh_keyword(std::string_view lower_name) {
    // Finds the first row whose name is not less than the one asked for. The comparison takes a
    // row on the left and a plain name on the right, the order in which lower_bound passes them,
    // so no Keyword has to be built for the search.
    const auto found = std::lower_bound(
        keywords.begin(), keywords.end(), lower_name,
        [](const Keyword& keyword, std::string_view name) { return keyword.name < name; });
    // The search gives a place, not a match. For "ports" it stops at "preferredauthentications",
    // the row after "port", and the names differ. A name beyond the last row gives end(), which
    // must be tested first because it cannot be dereferenced.
    if (found == keywords.end() || found->name != lower_name) {
        return std::nullopt;
    }
    // The row is returned as a copy, but its name still views a string literal, so the result can
    // be kept as long as needed.
    return *found;
}

}  // namespace talvik::ssh_config_import

#include "ssh_config_import/openssh_keywords.hpp"

#include <algorithm>
#include <array>

namespace talvik::ssh_config_import {

namespace {

constexpr auto keywords = std::to_array<Keyword>({
    {"addkeystoagent", Arguments::OneOrTwo},
    {"addressfamily", Arguments::One},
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
    {"checkhostip", Arguments::One},
    {"ciphers", Arguments::One},
    {"clearallforwardings", Arguments::One},
    {"compression", Arguments::One},
    {"connectionattempts", Arguments::One},
    {"connecttimeout", Arguments::One},
    {"controlmaster", Arguments::One},
    {"controlpath", Arguments::One},
    {"controlpersist", Arguments::One},
    {"dynamicforward", Arguments::One},
    {"enableescapecommandline", Arguments::One},
    {"enablesshkeysign", Arguments::One},
    {"escapechar", Arguments::One},
    {"exitonforwardfailure", Arguments::One},
    {"fingerprinthash", Arguments::One},
    {"forkafterauthentication", Arguments::One},
    {"forwardagent", Arguments::One},
    {"forwardx11", Arguments::One},
    {"forwardx11timeout", Arguments::One},
    {"forwardx11trusted", Arguments::One},
    {"gatewayports", Arguments::One},
    {"globalknownhostsfile", Arguments::List},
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
    {"hostkeyalgorithms", Arguments::One},
    {"hostkeyalias", Arguments::One},
    {"hostname", Arguments::One},
    {"identitiesonly", Arguments::One},
    {"identityagent", Arguments::One},
    {"identityfile", Arguments::One},
    {"ignoreunknown", Arguments::One},
    {"include", Arguments::List},
    {"ipqos", Arguments::OneOrTwo},
    {"kbdinteractiveauthentication", Arguments::One},
    {"kbdinteractivedevices", Arguments::One},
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
    {"proxycommand", Arguments::Rest},
    {"proxyjump", Arguments::Rest},
    {"proxyusefdpass", Arguments::One},
    {"pubkeyacceptedalgorithms", Arguments::One},
    {"pubkeyauthentication", Arguments::One},
    {"rekeylimit", Arguments::OneOrTwo},
    {"remotecommand", Arguments::Rest},
    {"remoteforward", Arguments::OneOrTwo},
    {"requesttty", Arguments::One},
    {"requiredrsasize", Arguments::One},
    {"revokedhostkeys", Arguments::One},
    {"securitykeyprovider", Arguments::One},
    {"sendenv", Arguments::List},
    {"serveralivecountmax", Arguments::One},
    {"serveraliveinterval", Arguments::One},
    {"sessiontype", Arguments::One},
    {"setenv", Arguments::List},
    {"stdinnull", Arguments::One},
    {"streamlocalbindmask", Arguments::One},
    {"streamlocalbindunlink", Arguments::One},
    {"stricthostkeychecking", Arguments::One},
    {"syslogfacility", Arguments::One},
    {"tcpkeepalive", Arguments::One},
    {"tunnel", Arguments::One},
    {"tunneldevice", Arguments::One},
    {"updatehostkeys", Arguments::One},
    {"user", Arguments::One},
    {"userknownhostsfile", Arguments::List},
    {"verifyhostkeydns", Arguments::One},
    {"visualhostkey", Arguments::One},
    {"xauthlocation", Arguments::One},
});

static_assert(std::is_sorted(keywords.begin(), keywords.end(),
                             [](const Keyword& a, const Keyword& b) { return a.name < b.name; }));

}  // namespace

std::span<const Keyword> openssh_keywords() {
    return keywords;
}

std::optional<Keyword> find_openssh_keyword(std::string_view lower_name) {
    const auto found = std::lower_bound(
        keywords.begin(), keywords.end(), lower_name,
        [](const Keyword& keyword, std::string_view name) { return keyword.name < name; });
    if (found == keywords.end() || found->name != lower_name) {
        return std::nullopt;
    }
    return *found;
}

}  // namespace talvik::ssh_config_import

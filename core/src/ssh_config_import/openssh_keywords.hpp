#pragma once

// The keywords of the OpenSSH client configuration as Debian 12's client reads them (OpenSSH
// 9.2p1), with the shape of the arguments each one takes: those ssh_config(5) documents, their
// aliases (ChallengeResponseAuthentication, PubkeyAcceptedKeyTypes, ...), and the deprecated and
// unsupported ones the client still reads and ignores whatever follows them (UseRoaming,
// Protocol, ...). Files written for older clients, or shared with them, name those often.

#include <optional>
#include <span>
#include <string_view>

namespace talvik::ssh_config_import {

enum class Arguments {
    One,           // exactly one argument, not empty
    OneOrTwo,      // one or two arguments, none empty
    List,          // any number of arguments, none empty
    NonEmptyList,  // at least one argument, none empty
    Rest,          // the rest of the line, taken as it stands (commands, jump hosts)
    Criteria,      // Match: attributes and their criteria
    Any,           // deprecated or unsupported: anything, the client reads and ignores it
};

struct Keyword {
    std::string_view name;  // lower case
    Arguments arguments;
};

// Sorted by name.
std::span<const Keyword> openssh_keywords();

// The keyword named `lower_name` (already lower case), if OpenSSH's client knows it.
std::optional<Keyword> find_openssh_keyword(std::string_view lower_name);

}  // namespace talvik::ssh_config_import

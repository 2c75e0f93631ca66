#pragma once

// The keywords of the OpenSSH client configuration as Debian 12's client documents them
// (ssh_config(5) of OpenSSH 9.2p1), with the shape of the arguments each one takes. Aliases and
// deprecated or unsupported keywords that the client still tolerates are not in the list.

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

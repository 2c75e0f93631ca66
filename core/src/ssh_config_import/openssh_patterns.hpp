#pragma once

// OpenSSH's pattern lists, as its client matches a keyword against IgnoreUnknown: patterns
// separated by commas, each with "*" for any run of characters and "?" for any one, a pattern
// opening with "!" negated; ASCII letters of the patterns compare in lower case.

#include <string_view>

namespace talvik::ssh_config_import {

// True when some pattern of `list` matches `text` and no negated one does.
bool matches_pattern_list(std::string_view text, std::string_view list);

}  // namespace talvik::ssh_config_import

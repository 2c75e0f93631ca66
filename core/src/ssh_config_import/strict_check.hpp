#pragma once

// A strict check of an OpenSSH client configuration: it accepts a text only when OpenSSH's client
// would read it without a syntax error and every keyword is one the client reads (documented, an
// alias, deprecated, or named by an IgnoreUnknown before it). It reads the text with the client's
// own rules for words and quotes, but decides nothing about the hosts: the import reads those
// itself. Include is not followed and no Match condition is evaluated.
//
// Refused: an unknown keyword that no IgnoreUnknown names; a keyword without an argument; a quote
// left open; an empty argument, or more arguments than the keyword takes; Match with no attribute,
// an unknown attribute, an attribute without its criteria, or a misplaced "all". Values themselves
// (a port number, a yes/no flag) are not checked.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvik::ssh_config_import {

struct StrictCheckError {
    std::size_t line = 0;  // 1-based
    std::string message;   // names the line, e.g. `line 3: unknown keyword "bogus"`
};

Result<void, StrictCheckError> check_ssh_config_strict(std::string_view bytes);

}  // namespace talvik::ssh_config_import

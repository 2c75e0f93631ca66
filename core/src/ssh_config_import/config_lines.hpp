#pragma once

// The import's own line reader: splits a configuration text into keyword lines. It reads keys and
// values the way OpenSSH separates them (white space, or one "=" with optional white space around
// it) but keeps values verbatim: no unquoting, no "~", "%" or environment expansion.

#include <string>
#include <string_view>
#include <vector>

namespace talvik::ssh_config_import {

struct ConfigLine {
    std::string key;         // lower-cased in ASCII
    std::string_view value;  // trimmed; empty when the line has none
};

// The lines that are neither blank nor comments, in order. Lines end at a line feed, with a
// carriage return just before it dropped; a last line without a line feed counts.
std::vector<ConfigLine> config_lines(std::string_view text);

// One line, already split off. Blank lines, comments and lines without a key give an empty key.
// A line may begin with the "=" separator, as OpenSSH reads it: "= HostName web" is HostName.
ConfigLine parse_config_line(std::string_view line);

// The words of a value, separated by white space.
std::vector<std::string_view> split_words(std::string_view value);

}  // namespace talvik::ssh_config_import

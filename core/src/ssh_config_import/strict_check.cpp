#include "ssh_config_import/strict_check.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/utf8.hpp"
#include "ssh_config_import/openssh_keywords.hpp"
#include "ssh_config_import/openssh_patterns.hpp"
#include "ssh_config_import/openssh_tokens.hpp"

namespace talvik::ssh_config_import {

namespace {

using Problem = std::optional<std::string>;

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(std::string(a)) == b;
}

// Words from the file go into messages that end up in JSON and on screen: keep them short and
// printable, whatever bytes the file holds.
std::string quoted(std::string_view word) {
    constexpr std::size_t shown = 64;
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < word.size() && pos < shown) {
        const std::size_t start = pos;
        const auto code_point = utf8::decode_next(word, pos);
        if (code_point && !utf8::is_control(*code_point) && *code_point != '"' &&
            *code_point != '\\') {
            out.append(word.substr(start, pos - start));
            continue;
        }
        for (std::size_t i = start; i < pos; ++i) {
            constexpr char hex[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(word[i]);
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    if (pos < word.size()) {
        out += "...";
    }
    return out + "\"";
}

bool is_match_attribute_with_criteria(std::string_view name) {
    for (const std::string_view known : {"host", "originalhost", "user", "localuser", "exec"}) {
        if (equals_ignoring_case(name, known)) {
            return true;
        }
    }
    return false;
}

// Match attributes are read with the keyword reader, one word at a time, as the client does.
Problem check_match_criteria(std::string_view criteria) {
    WordCursor words(criteria);
    int attributes = 0;
    bool saw_all = false;
    while (auto attribute = words.next(true)) {
        if (attribute->empty()) {
            break;
        }
        if (attribute->front() == '#') {
            words.finish();
            break;
        }
        std::string_view name = *attribute;
        if (name.front() == '!') {
            name.remove_prefix(1);
        }
        if (equals_ignoring_case(name, "all")) {
            if (attributes > 1) {
                return "'all' cannot be combined with other Match attributes";
            }
            const auto next = words.next(true);
            if (next && !next->empty()) {
                if (next->front() != '#') {
                    return "'all' cannot be combined with other Match attributes";
                }
                return std::nullopt;  // a comment ends the line
            }
            saw_all = true;
            break;
        }
        ++attributes;
        if (equals_ignoring_case(name, "canonical") || equals_ignoring_case(name, "final")) {
            continue;
        }
        const auto argument = words.next(true);
        if (!argument || argument->empty() || argument->front() == '#') {
            return "missing Match criteria for " + quoted(name);
        }
        if (!is_match_attribute_with_criteria(name)) {
            return "unsupported Match attribute " + quoted(name);
        }
    }
    if (!saw_all && attributes == 0) {
        return "Match needs one or more attributes";
    }
    if (!words.exhausted()) {
        return "keyword match has extra arguments at end of line";
    }
    return std::nullopt;
}

Problem check_arguments(const Keyword& keyword, const std::vector<std::string>& arguments) {
    const std::string name(keyword.name);
    const bool needs_one = keyword.arguments == Arguments::One ||
                           keyword.arguments == Arguments::OneOrTwo ||
                           keyword.arguments == Arguments::NonEmptyList;
    if (needs_one && arguments.empty()) {
        return "missing argument for keyword " + name;
    }
    for (const std::string& argument : arguments) {
        if (argument.empty()) {
            return "empty argument for keyword " + name;
        }
    }
    const std::size_t most = keyword.arguments == Arguments::One        ? 1
                             : keyword.arguments == Arguments::OneOrTwo ? 2
                                                                        : arguments.size();
    if (arguments.size() > most) {
        return "keyword " + name + " has extra arguments at end of line";
    }
    return std::nullopt;
}

// What earlier lines decided for later ones: the patterns of IgnoreUnknown. The client takes
// the first IgnoreUnknown that applies to the destination; without a destination, every one up
// to the first that applies to all of them counts, so that no file the client reads for some
// destination is refused.
struct CheckState {
    std::vector<std::string> ignored_unknown;
    bool in_block_for_all = true;  // no Host or Match line yet, or a Host line of "*" only
    bool settled = false;          // an IgnoreUnknown applied to every destination
};

bool only_stars(const std::vector<std::string>& words) {
    return !words.empty() &&
           std::all_of(words.begin(), words.end(), [](const std::string& w) { return w == "*"; });
}

bool ignored(const CheckState& state, std::string_view name) {
    return std::any_of(state.ignored_unknown.begin(), state.ignored_unknown.end(),
                       [&](const std::string& list) { return matches_pattern_list(name, list); });
}

void remember(CheckState& state, std::string_view name, const std::vector<std::string>& arguments) {
    if (name == "host") {
        state.in_block_for_all = only_stars(arguments);
    } else if (name == "match") {
        state.in_block_for_all = false;
    } else if (name == "ignoreunknown" && !state.settled && !arguments.empty()) {
        state.ignored_unknown.push_back(arguments.front());
        state.settled = state.in_block_for_all;
    }
}

// One line, as far as the client checks it before looking at values.
Problem check_line(std::string_view line, CheckState& state) {
    WordCursor words(line);
    auto keyword = words.next(true);
    if (keyword && keyword->empty()) {
        keyword = words.next(true);
    }
    if (!keyword || keyword->empty() || keyword->front() == '#') {
        return std::nullopt;
    }
    const std::string name = ascii_lower(std::move(*keyword));
    if (!words.skip_white_space()) {
        return "no argument after keyword " + quoted(name);
    }
    const auto known = find_openssh_keyword(name);
    if (!known && !ignored(state, name)) {
        return "unknown keyword " + quoted(name);
    }
    const auto arguments = split_arguments(words.rest());
    if (!arguments) {
        return std::string("invalid quotes");
    }
    if (!known || known->arguments == Arguments::Rest || known->arguments == Arguments::Any) {
        return std::nullopt;
    }
    if (known->arguments == Arguments::Criteria) {
        remember(state, name, *arguments);
        return check_match_criteria(words.rest());
    }
    if (auto problem = check_arguments(*known, *arguments)) {
        return problem;
    }
    remember(state, name, *arguments);
    return std::nullopt;
}

// The client reads a line only up to a NUL byte and drops trailing white space and form feeds,
// though never the line's first character.
std::string_view client_line(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    while (line.size() > 1 &&
           std::string_view(" \t\r\n\f").find(line.back()) != std::string_view::npos) {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

Result<void, StrictCheckError> check_ssh_config_strict(std::string_view bytes) {
    CheckState state;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        ++number;
        if (auto problem = check_line(client_line(bytes.substr(start, end - start)), state)) {
            return fail(
                StrictCheckError{number, "line " + std::to_string(number) + ": " + *problem});
        }
        start = end + 1;
    }
    return {};
}

}  // namespace talvik::ssh_config_import

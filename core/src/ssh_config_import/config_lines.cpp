/*
 * Turns configuration text into keyword lines in one forward pass. The text is cut at line feeds,
 * each piece is parsed into key and value, and pieces with an empty key are dropped. White space
 * is judged by decoded code point, so positions move by whole characters. Values and words are
 * views into the caller's text, which must outlive them; keys are lower-cased copies.
 */
#include "ssh_config_import/config_lines.hpp"

#include "common/utf8.hpp"

namespace talvik::ssh_config_import {

namespace {

// Length in bytes of the white space character at text[pos], or 0 when there is none.
std::size_t white_space_length(std::string_view text, std::size_t pos) {
    std::size_t next = pos;
    // A sequence that does not decode yields no code point and so counts as not white space, which
    // makes it part of a key or word.
    const auto code_point = utf8::decode_next(text, next);
    return code_point && utf8::is_white_space(*code_point) ? next - pos : 0;
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const std::size_t length = white_space_length(text, pos);
        if (length == 0) {
            break;
        }
        pos += length;
    }
    return pos;
}

// Bytes outside A to Z stay as they are, so multi-byte characters pass through unchanged and the
// result does not depend on the locale.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

}  // namespace

ConfigLine parse_config_line(std::string_view line) {
    line = utf8::trim_white_space(line);
    // As OpenSSH: a line may open with the separator, which then stands before the key
    // ("= HostName 10.0.0.5" is HostName); a second one leaves no key, and the line is ignored.
    if (!line.empty() && line.front() == '=') {
        // Position 1 is just past the "=", so the key may follow it directly or after white space.
        line = line.substr(skip_white_space(line, 1));
        if (!line.empty() && line.front() == '=') {
            return {};
        }
    }
    // Tested after the leading separator is gone, so "= # note" is a comment too.
    if (line.empty() || line.front() == '#') {
        return {};
    }
    std::size_t key_end = 0;
    while (key_end < line.size() && line[key_end] != '=' &&
           white_space_length(line, key_end) == 0) {
        std::size_t next = key_end;
        utf8::decode_next(line, next);
        key_end = next;
    }
    // As OpenSSH: white space after the key, then at most one "=" and white space after it.
    std::size_t value_start = skip_white_space(line, key_end);
    // "Port=22" stops the key at the "=" itself, index 4, and the value starts at 5. In "Port =
    // 22" the key stops at the space, the "=" is found at 5 and the value starts at 7. Only one
    // "=" is taken, so "Port==22" has the value "=22".
    const bool equals_was_separator = key_end < line.size() && line[key_end] == '=';
    if (equals_was_separator) {
        value_start = skip_white_space(line, key_end + 1);
    } else if (value_start < line.size() && line[value_start] == '=') {
        value_start = skip_white_space(line, value_start + 1);
    }
    return ConfigLine{ascii_lower(line.substr(0, key_end)),
                      utf8::trim_white_space(line.substr(value_start))};
}

// Runs of white space count as one separator, so no word is ever empty, and a blank value gives an
// empty list. Quotes have no meaning here.
std::vector<std::string_view> split_words(std::string_view value) {
    std::vector<std::string_view> words;
    std::size_t pos = skip_white_space(value, 0);
    while (pos < value.size()) {
        std::size_t end = pos;
        while (end < value.size() && white_space_length(value, end) == 0) {
            std::size_t next = end;
            utf8::decode_next(value, next);
            end = next;
        }
        words.push_back(value.substr(pos, end - pos));
        pos = skip_white_space(value, end);
    }
    return words;
}

std::vector<ConfigLine> config_lines(std::string_view text) {
    std::vector<ConfigLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool has_line_feed = end != std::string_view::npos;
        if (!has_line_feed) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (has_line_feed && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        ConfigLine parsed = parse_config_line(line);
        if (!parsed.key.empty()) {
            lines.push_back(std::move(parsed));
        }
        // Steps over the line feed; after a last line without one this lands past the size and
        // ends the loop.
        start = end + 1;
    }
    return lines;
}

}  // namespace talvik::ssh_config_import

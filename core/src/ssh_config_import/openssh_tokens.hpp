#pragma once

// The two ways OpenSSH's client splits a configuration line into words, reproduced so that the
// strict check accepts and refuses exactly what the client does at the syntax level.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::ssh_config_import {

// OpenSSH's separators for keywords (not the Unicode set the import itself trims).
inline constexpr std::string_view openssh_white_space = " \t\r\n";

// Walks a line the way OpenSSH reads keywords and Match attributes: a word ends at white space
// or at a double quote, which opens a quoted part; with `split_equals`, also at one "=" that may
// stand between white space.
class WordCursor {
  public:
    explicit WordCursor(std::string_view text) : text_(text), pos_(0) {}

    // The next word; nullopt at the end of the text or when a quote is never closed.
    std::optional<std::string> next(bool split_equals);

    // Skips white space before the rest; false when nothing is left to read.
    bool skip_white_space();

    // Treats the rest of the text as read, as a comment does.
    void finish() { pos_.reset(); }

    bool exhausted() const { return !pos_ || *pos_ >= text_.size(); }
    std::string_view rest() const { return pos_ ? text_.substr(*pos_) : std::string_view{}; }

  private:
    std::string_view text_;
    std::optional<std::size_t> pos_;  // none once the text is used up
};

// Splits the arguments of a keyword as OpenSSH does: words between spaces or tabs, single and
// double quotes group, a backslash escapes a quote, a backslash or (outside quotes) a space, and
// a "#" starting a word ends the line. nullopt when a quote is left open.
std::optional<std::vector<std::string>> split_arguments(std::string_view text);

}  // namespace talvik::ssh_config_import

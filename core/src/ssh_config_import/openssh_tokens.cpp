/*
 * Splits text into words under two separate sets of rules. WordCursor hands out one word per call
 * and keeps its place between calls, with double quotes as its only quoting. split_arguments takes
 * a whole argument text at once and also knows single quotes, backslashes and comments. Both
 * return nullopt for a quote left open.
 */
#include "ssh_config_import/openssh_tokens.hpp"

namespace talvik::ssh_config_import {

namespace {

std::size_t skip_openssh_white_space(std::string_view text, std::size_t pos) {
    const std::size_t next = text.find_first_not_of(openssh_white_space, pos);
    return next == std::string_view::npos ? text.size() : next;
}

}  // namespace

std::optional<std::string> WordCursor::next(bool split_equals) {
    if (!pos_) {
        return std::nullopt;
    }
    const std::size_t start = *pos_;
    const std::string_view delimiters = split_equals ? " \t\r\n\"=" : " \t\r\n\"";
    const std::size_t hit = text_.find_first_of(delimiters, start);
    if (hit == std::string_view::npos) {
        pos_.reset();
        return std::string(text_.substr(start));
    }
    // A closing quote ends the word even without white space after it: ab"c d"e gives "abc d", and
    // the next call starts at "e".
    if (text_[hit] == '"') {
        // The quote is dropped and the word runs on to the closing quote.
        const std::size_t close = text_.find('"', hit + 1);
        if (close == std::string_view::npos) {
            pos_.reset();
            return std::nullopt;
        }
        std::string word(text_.substr(start, hit - start));
        word.append(text_.substr(hit + 1, close - hit - 1));
        pos_ = skip_openssh_white_space(text_, close + 1);
        return word;
    }
    std::string word(text_.substr(start, hit - start));
    const bool equals_taken = split_equals && text_[hit] == '=';
    std::size_t next = skip_openssh_white_space(text_, hit + 1);
    // The word ended at white space, so an "=" after it is still the separator: "Port = 22" leaves
    // the cursor at "22".
    if (split_equals && !equals_taken && next < text_.size() && text_[next] == '=') {
        next = skip_openssh_white_space(text_, next + 1);
    }
    // After trailing white space this is the text's size rather than empty; exhausted() covers
    // both.
    pos_ = next;
    return word;
}

bool WordCursor::skip_white_space() {
    if (pos_) {
        pos_ = skip_openssh_white_space(text_, *pos_);
    }
    return !exhausted();
}

std::optional<std::vector<std::string>> split_arguments(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    // Reads past the end as a zero character, so a backslash that ends the text finds nothing to
    // escape and is kept.
    const auto at = [&](std::size_t index) { return index < text.size() ? text[index] : '\0'; };
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // Reached only between words, so the "#" in "a#b" is an ordinary character.
        if (text[i] == '#') {
            break;
        }
        std::string word;
        char quote = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\\') {
                const char escaped = at(i + 1);
                if (escaped == '\'' || escaped == '"' || escaped == '\\' ||
                    (quote == 0 && escaped == ' ')) {
                    // Steps onto the escaped character, which is then added in place of the
                    // backslash. Before other characters the backslash itself is added, so "\n"
                    // stays two characters.
                    ++i;
                }
                word.push_back(text[i]);
            } else if (quote == 0 && (c == ' ' || c == '\t')) {
                break;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                // Quotes switch the mode without ending the word: a"b c"d becomes "ab cd", and a
                // bare "" gives an empty word.
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else {
                word.push_back(c);
            }
        }
        if (quote != 0) {
            return std::nullopt;
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace talvik::ssh_config_import

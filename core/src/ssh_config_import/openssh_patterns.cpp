/*
 * Decides whether a text matches a comma-separated pattern list, reading it from left to right.
 * Each pattern is matched against the whole text; a plain match is remembered, while a negated
 * match settles the answer at once. Only the patterns are lower-cased, so the text must already be
 * in lower case.
 */
#include "ssh_config_import/openssh_patterns.hpp"

#include <cstddef>

namespace talvik::ssh_config_import {

namespace {

// The client gives up on a pattern this long, and with it on the whole list.
constexpr std::size_t longest_pattern = 1022;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Glob matching without recursion: on a mismatch, the last "*" takes one more character.
bool matches_pattern(std::string_view text, std::string_view pattern) {
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the "*" and lets it match nothing at first; only the latest one is ever
            // retried.
            star = p++;
            star_text = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || ascii_lower(pattern[p]) == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // For "*ab" on "aab", the "b" fails at index 1, so the "*" takes the first "a" and
            // matching resumes there.
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // The text is used up, so only "*" can still match what remains of the pattern.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

bool matches_pattern_list(std::string_view text, std::string_view list) {
    bool positive = false;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        std::string_view pattern = list.substr(start, end - start);
        const bool negated = !pattern.empty() && pattern.front() == '!';
        if (negated) {
            pattern.remove_prefix(1);
        }
        // Measured without the "!"; this gives false even if an earlier pattern matched.
        if (pattern.size() > longest_pattern) {
            return false;
        }
        if (matches_pattern(text, pattern)) {
            if (negated) {
                return false;
            }
            positive = true;
        }
        start = end + 1;
    }
    return positive;
}

}  // namespace talvik::ssh_config_import

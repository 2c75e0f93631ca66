/*
 * Parses semantic versions strictly and orders them by precedence. The parser cuts the text from
 * the back, first the build part, then the pre-release, then the three numbers, and gives no value
 * as soon as one piece breaks the grammar. The build part is checked but not kept, so the
 * comparison cannot see it. Comparing relies on what parsing guarantees: identifiers are not
 * empty, and numeric ones have no leading zeros.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace talvik::updater {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_character(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    // True for an empty text, so callers rule that out first.
    return std::all_of(text.begin(), text.end(), is_digit);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || !all_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // from_chars reports a value above 64 bits as an error instead of wrapping around.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at every `separator`; an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The flag is set for pre-releases, where "01" is refused, and clear for build parts, where "001"
// is fine.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    for (std::string_view part : split(text, '.')) {
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_character)) {
            return false;
        }
        if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 &&
            part.front() == '0') {
            return false;
        }
    }
    return true;
}

std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
    const bool left_numeric = all_digits(left);
    const bool right_numeric = all_digits(right);
    if (left_numeric && right_numeric) {
        // Equal-length digit strings without leading zeros compare like their numbers, and a
        // shorter one is the smaller; this also covers numbers beyond 64 bits.
        if (left.size() != right.size()) return left.size() <=> right.size();
        return left.compare(right) <=> 0;
    }
    // A numeric identifier ranks below one with letters, so alpha.1 comes before alpha.beta.
    if (left_numeric) return std::strong_ordering::less;
    if (right_numeric) return std::strong_ordering::greater;
    return left.compare(right) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    // The build part goes first because it may contain dashes: in "1.2.3+a-b" the dash must not
    // start a pre-release.
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre_release;
    // Only the first dash separates; later ones belong to the identifiers, as in "1.2.3-a-b".
    const std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        pre_release = text.substr(dash + 1);
        if (!valid_identifiers(pre_release, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const std::vector<std::string_view> core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;

    Version version{*major, *minor, *patch, {}};
    // Without this check, splitting the empty text would add one empty identifier and turn a
    // release into a pre-release.
    if (dash != std::string_view::npos) {
        for (std::string_view part : split(pre_release, '.')) {
            version.pre_release.emplace_back(part);
        }
    }
    return version;
}

std::strong_ordering compare_versions(const Version& left, const Version& right) {
    if (auto order = left.major <=> right.major; order != 0) return order;
    if (auto order = left.minor <=> right.minor; order != 0) return order;
    if (auto order = left.patch <=> right.patch; order != 0) return order;
    // A release is newer than any of its pre-releases.
    if (left.pre_release.empty() && right.pre_release.empty()) return std::strong_ordering::equal;
    if (left.pre_release.empty()) return std::strong_ordering::greater;
    if (right.pre_release.empty()) return std::strong_ordering::less;
    const std::size_t common = std::min(left.pre_release.size(), right.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifier(left.pre_release[i], right.pre_release[i]);
            order != 0) {
            return order;
        }
    }
    // With all shared identifiers equal, the longer list is newer: alpha has one and alpha.1 has
    // two, so alpha is older.
    return left.pre_release.size() <=> right.pre_release.size();
}

}  // namespace talvik::updater

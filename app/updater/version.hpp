#pragma once

// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-" and an optional build
// part after "+"), compared by semantic-version precedence: the build part never counts, and a
// pre-release sorts before its release.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // The dot-separated identifiers of the pre-release part; empty for a release.
    std::vector<std::string> pre_release;
};

// No value for text that is not a semantic version (leading zeros, empty identifiers, a "v"
// prefix, surrounding blanks and numbers beyond 64 bits all count as not one).
std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare_versions(const Version& left, const Version& right);

}  // namespace talvik::updater

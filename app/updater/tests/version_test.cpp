/*
 * Pins down which version texts parse_version accepts and how compare_versions orders the results.
 * The parser tests pair refused texts with accepted ones that lie just inside the same rules. The
 * ordering tests parse both sides first, so they depend on the parser working.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvik::updater {
namespace {

TEST(ParseVersion, ReadsTheThreeNumbersAndThePreRelease) {
    const auto version = parse_version("1.22.333-rc.1+build.7");
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->major, 1u);
    EXPECT_EQ(version->minor, 22u);
    EXPECT_EQ(version->patch, 333u);
    EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1"}));
}

TEST(ParseVersion, RefusesWhatIsNotASemanticVersion) {
    // Some entries fail in a less obvious place: "1.2.-3" is cut at the dash, which leaves "1.2."
    // with an empty third number, and 18446744073709551616 is 2^64, one more than 64 bits hold.
    for (const char* text :
         {"",        "1",           "1.2",      "1.2.3.4", "v1.2.3",
          " 1.2.3",  "1.2.3 ",      "01.2.3",   "1.02.3",  "1.2.03",
          "1.2.3-",  "1.2.3-rc..1", "1.2.3-01", "1.2.3+",  "1.2.3+a..b",
          "1.2.3-ü", "a.b.c",       "-1.2.3",   "1.2.-3",  "18446744073709551616.0.0",
          "1..3"}) {
        EXPECT_FALSE(parse_version(text).has_value()) << '"' << text << '"';
    }
}

TEST(ParseVersion, AcceptsTheEdgesOfTheGrammar) {
    // "0a" and "00a" may start with zero because a letter makes them non-numeric, "001" is allowed
    // in the build part, and "1.2.3--" has the single identifier "-".
    for (const char* text : {"0.0.0", "18446744073709551615.0.0", "1.2.3-0", "1.2.3-0a",
                             "1.2.3-a-b.00a", "1.2.3+001", "1.2.3--"}) {
        EXPECT_TRUE(parse_version(text).has_value()) << '"' << text << '"';
    }
}

// One pair of version texts, with `older` strictly below `newer`.
struct Ordering {
    const char* older;
    const char* newer;
};

TEST(CompareVersions, FollowsSemanticVersionPrecedence) {
    // Pairs such as 0.2.9 and 0.10.0, or beta.2 and beta.11, would come out reversed in a plain
    // text comparison. The pair of long numbers exceeds 64 bits, and "Z" sorts before "a" by its
    // ASCII code.
    const Ordering cases[] = {
        {"0.2.0", "0.2.1"},
        {"0.2.9", "0.10.0"},
        {"0.9.9", "1.0.0"},
        {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
        {"1.0.0-2", "1.0.0-10"},
        {"1.0.0-Z", "1.0.0-a"},
    };
    for (const Ordering& ordering : cases) {
        const auto older = parse_version(ordering.older);
        const auto newer = parse_version(ordering.newer);
        ASSERT_TRUE(older && newer) << ordering.older << " / " << ordering.newer;
        // Checked in both directions, so a comparison that ignores the order of its arguments
        // fails.
        EXPECT_TRUE(compare_versions(*older, *newer) < 0)
            << ordering.older << " < " << ordering.newer;
        EXPECT_TRUE(compare_versions(*newer, *older) > 0)
            << ordering.newer << " > " << ordering.older;
    }
}

TEST(CompareVersions, IgnoresTheBuildPart) {
    EXPECT_TRUE(compare_versions(*parse_version("1.2.3+a"), *parse_version("1.2.3+b")) == 0);
    EXPECT_TRUE(compare_versions(*parse_version("1.2.3-rc.1+a"), *parse_version("1.2.3-rc.1")) ==
                0);
}

}  // namespace
}  // namespace talvik::updater

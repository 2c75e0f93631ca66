#include "framework/theme_follower.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using talvik::framework::detail::is_dark;

GdkRGBA parse(const std::string& text) {
    GdkRGBA colour{};
    EXPECT_TRUE(gdk_rgba_parse(&colour, text.c_str())) << text;
    return colour;
}

TEST(ThemeFollower, AColourIsDarkWhenLightTextReadsBetterOnIt) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"#0b1120", true}, {"#f1f5f9", false}, {"#000000", true},  {"#ffffff", false},
        {"#757575", true}, {"#777777", false},  // either side of equal contrast with both
        {"#0000ff", true}, {"#ff0000", false}, {"#00ff00", false}, {"#1e293b", true},
    };
    for (const auto& [text, dark] : cases) {
        EXPECT_EQ(is_dark(parse(text)), dark) << text;
    }
}

}  // namespace

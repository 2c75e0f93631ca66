/*
 * Feeds literal JSON texts to parse_rdp_input_event and looks at the event or the error it hands
 * back. One table pairs accepted texts with the event each must equal, another lists texts that
 * must give an error with a message, and a last test reads the wording of one such error. The
 * tables sit on both sides of the same limits, so a changed range has to be changed in both. Rows
 * are independent of one another, and each check prints the JSON text to show which row broke.
 */
#include "rdp/session/input/rdp_input_event.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace talvik::rdp {
namespace {

// Object members are matched by name, so their order is free and `kind` may come last. Array items
// are matched by position: `["wheel",true,-3]` fills `vertical`, then `units`.
TEST(RdpInputEventReader, ReadsEveryKindInObjectAndArrayForm) {
    struct Case {
        std::string_view json;
        RdpInputEvent expected;
    };
    const Case cases[] = {
        {R"({"kind":"key","code":"KeyA","pressed":true})", {KeyInput{"KeyA", true}}},
        {R"({"code":"Enter","pressed":false,"kind":"key"})", {KeyInput{"Enter", false}}},
        {R"(["key","ArrowUp",true])", {KeyInput{"ArrowUp", true}}},
        {R"({"kind":"unicode","text":"你好"})", {UnicodeInput{"你好"}}},
        {R"({"kind":"unicode","text":""})", {UnicodeInput{""}}},
        {R"(["unicode","a"])", {UnicodeInput{"a"}}},
        {R"({"kind":"mouse_move","x":0,"y":65535})", {MouseMoveInput{0, 65535}}},
        {R"(["mouse_move",12,34])", {MouseMoveInput{12, 34}}},
        {R"({"kind":"mouse_button","button":255,"pressed":true})", {MouseButtonInput{255, true}}},
        {R"(["mouse_button",2,false])", {MouseButtonInput{2, false}}},
        {R"({"kind":"wheel","vertical":true,"units":-32768})", {WheelInput{true, -32768}}},
        {R"({"kind":"wheel","vertical":false,"units":32767})", {WheelInput{false, 32767}}},
        {R"(["wheel",true,-3])", {WheelInput{true, -3}}},
        {R"({"kind":"release_all"})", {ReleaseAllInput{}}},
        {R"(["release_all"])", {ReleaseAllInput{}}},
        // Members the kind does not list are skipped whatever they hold, even twice.
        {R"({"kind":"mouse_move","x":1,"y":2,"button":null,"extra":[1],"extra":{}})",
         {MouseMoveInput{1, 2}}},
        {R"({"kind":"release_all","code":5})", {ReleaseAllInput{}}},
    };
    for (const Case& c : cases) {
        const auto read = parse_rdp_input_event(c.json);
        // Stops at the first refused text, because dereferencing the result below needs a value to
        // be present.
        ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().message;
        EXPECT_EQ(*read, c.expected) << c.json;
    }
}

// Many rows are a near miss of an accepted one: 65535 is read as `y` above while 65536 is refused
// as `x` here, and -32768 units pass while -32769 do not.
TEST(RdpInputEventReader, RefusesEventsThatCannotBeReadWhole) {
    const std::string_view cases[] = {
        // Ranges: each member has its width.
        R"({"kind":"mouse_move","x":-1,"y":0})",
        R"({"kind":"mouse_move","x":65536,"y":0})",
        R"({"kind":"mouse_button","button":300,"pressed":true})",
        R"({"kind":"mouse_button","button":-1,"pressed":true})",
        R"({"kind":"wheel","vertical":true,"units":32768})",
        R"({"kind":"wheel","vertical":true,"units":-32769})",
        R"({"kind":"wheel","vertical":true,"units":18446744073709551616})",
        // Other JSON types, null included.
        R"({"kind":"mouse_move","x":null,"y":0})",
        R"({"kind":"mouse_move","x":1.0,"y":0})",
        R"({"kind":"mouse_move","x":1e1,"y":0})",
        R"({"kind":"mouse_move","x":"1","y":0})",
        R"({"kind":"key","code":65,"pressed":true})",
        R"({"kind":"key","code":"KeyA","pressed":1})",
        R"({"kind":"unicode","text":null})",
        R"({"kind":"wheel","vertical":"true","units":1})",
        // Missing members and kinds.
        R"({"kind":"key","code":"KeyA"})",
        R"({"kind":"mouse_move","x":1})",
        R"({"code":"KeyA","pressed":true})",
        R"({"kind":"Key","code":"KeyA","pressed":true})",
        R"({"kind":"scroll","units":1})",
        R"({"kind":null})",
        R"({"kind":1})",
        // A listed member or the kind given twice.
        R"({"kind":"key","code":"KeyA","code":"KeyB","pressed":true})",
        R"({"kind":"key","kind":"key","code":"KeyA","pressed":true})",
        // Array form: exactly the kind and its members.
        R"([])",
        R"(["key","KeyA"])",
        R"(["key","KeyA",true,1])",
        R"(["release_all",null])",
        R"([1,2,3])",
        R"(["mouse_move",-1,0])",
        // Neither object nor array, or no JSON at all.
        R"("release_all")",
        R"(null)",
        R"({"kind":"release_all"} x)",
        R"()",
    };
    for (std::string_view json : cases) {
        const auto read = parse_rdp_input_event(json);
        // Does not stop the loop, so one run reports every text that is wrongly accepted.
        EXPECT_FALSE(read.has_value()) << json;
        // error() may only be called when there is no value, so a wrongly accepted row has to skip
        // the message check.
        if (!read) {
            EXPECT_FALSE(read.error().message.empty()) << json;
        }
    }
}

TEST(RdpInputEventReader, ErrorNamesTheMember) {
    // `x` is valid and 70000 is above 65535, so only `y` can be the cause.
    const auto read = parse_rdp_input_event(R"({"kind":"mouse_move","x":3,"y":70000})");
    ASSERT_FALSE(read.has_value());
    // The backticks are part of the search, since a bare y could be found inside some other word.
    EXPECT_NE(read.error().message.find("`y`"), std::string::npos) << read.error().message;
    EXPECT_NE(read.error().message.find("70000"), std::string::npos) << read.error().message;
}

}  // namespace
}  // namespace talvik::rdp

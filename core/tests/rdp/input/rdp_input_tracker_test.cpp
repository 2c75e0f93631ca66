/*
 * Checks which fast-path events come out of each input event, and what InputStateTracker remembers
 * from one call to the next. Input goes through input_event_to_fastpath, or as single operations
 * through apply, and the returned list is compared whole, so order and count matter as much as
 * content. The pointer position and the held keys, buttons and characters live in the tracker, so
 * the order of calls within a test is part of what it checks. Wheel flags, the Ctrl+Alt+Del
 * sequence and the step from events to operations have tests of their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rdp/session/input/rdp_input.hpp"

namespace talvik::rdp {
namespace {

using Events = std::vector<FastPathInputEvent>;

// Expected events are built from raw flag values instead of the library's own constants, so a
// changed constant shows up as a failure. 0x0100 marks an extended key and 0x8000 a release; an
// extended release carries both, 0x8100.
FastPathInputEvent key_down(std::uint8_t code, bool extended = false) {
    // The conditional has type int, and braces do not accept a non-constant int for a narrower
    // field, hence the cast.
    return KeyboardInputEvent{static_cast<std::uint16_t>(extended ? 0x0100 : 0), code};
}
FastPathInputEvent key_up(std::uint8_t code, bool extended = false) {
    return KeyboardInputEvent{static_cast<std::uint16_t>(extended ? 0x8100 : 0x8000), code};
}
// Takes one UTF-16 unit, so a character outside the Basic Multilingual Plane needs two of these.
FastPathInputEvent unit_down(std::uint16_t unit) {
    return UnicodeKeyboardInputEvent{0, unit};
}
FastPathInputEvent unit_up(std::uint16_t unit) {
    return UnicodeKeyboardInputEvent{0x8000, unit};
}
FastPathInputEvent mouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y) {
    return MouseInputEvent{flags, x, y};
}
FastPathInputEvent extended_mouse(std::uint16_t flags, std::uint16_t x, std::uint16_t y) {
    return ExtendedMouseInputEvent{flags, x, y};
}

// Returns only what this one call produced; what is held carries over through the tracker
// reference.
Events key(InputStateTracker& tracker, std::string code, bool pressed) {
    return input_event_to_fastpath(tracker, RdpInputEvent{KeyInput{std::move(code), pressed}});
}
Events button(InputStateTracker& tracker, std::uint8_t number, bool pressed) {
    return input_event_to_fastpath(tracker, RdpInputEvent{MouseButtonInput{number, pressed}});
}
Events move(InputStateTracker& tracker, std::uint16_t x, std::uint16_t y) {
    return input_event_to_fastpath(tracker, RdpInputEvent{MouseMoveInput{x, y}});
}
Events wheel(InputStateTracker& tracker, bool vertical, std::int16_t units) {
    return input_event_to_fastpath(tracker, RdpInputEvent{WheelInput{vertical, units}});
}
Events text(InputStateTracker& tracker, std::string composed) {
    return input_event_to_fastpath(tracker, RdpInputEvent{UnicodeInput{std::move(composed)}});
}
Events release_all(InputStateTracker& tracker) {
    return input_event_to_fastpath(tracker, RdpInputEvent{ReleaseAllInput{}});
}

// A second press gives an up and a down, yet the key is held once, not twice: a single release
// empties the tracker.
TEST(RdpInputTracker, RepeatedKeyIsReleasedBeforeItIsPressedAgain) {
    InputStateTracker tracker;
    EXPECT_EQ(key(tracker, "KeyA", true), (Events{key_down(0x1E)}));
    EXPECT_EQ(key(tracker, "KeyA", true), (Events{key_up(0x1E), key_down(0x1E)}));
    EXPECT_EQ(key(tracker, "KeyA", false), (Events{key_up(0x1E)}));
    EXPECT_TRUE(tracker.nothing_held());
}

TEST(RdpInputTracker, IgnoresReleasesOfWhatIsNotHeldAndUnknownKeys) {
    InputStateTracker tracker;
    EXPECT_TRUE(key(tracker, "KeyA", false).empty());
    EXPECT_TRUE(key(tracker, "Numpad1", true).empty());
    // Key names are matched with their case, so "keya" is not "KeyA".
    EXPECT_TRUE(key(tracker, "keya", true).empty());
    EXPECT_TRUE(tracker.nothing_held());
    // The same scancode with and without the extended flag are two keys.
    EXPECT_EQ(key(tracker, "ControlLeft", true), (Events{key_down(0x1D)}));
    // ControlLeft is held as 0x1D without the flag, so releasing 0x1D with the flag finds nothing
    // to let go.
    EXPECT_TRUE(key(tracker, "ControlRight", false).empty());
    EXPECT_EQ(key(tracker, "ControlRight", true), (Events{key_down(0x1D, true)}));
}

TEST(RdpInputTracker, ExtendedKeysCarryTheExtendedFlag) {
    InputStateTracker tracker;
    EXPECT_EQ(key(tracker, "MetaLeft", true), (Events{KeyboardInputEvent{0x0100, 0x5B}}));
    EXPECT_EQ(key(tracker, "MetaLeft", false), (Events{KeyboardInputEvent{0x8100, 0x5B}}));
    // Being on the right-hand side does not make a key extended: ShiftRight has a scancode of its
    // own and no flag.
    EXPECT_EQ(key(tracker, "ShiftRight", true), (Events{KeyboardInputEvent{0x0000, 0x36}}));
}

TEST(RdpInputTracker, MovesOnlyWhenThePointerChanges) {
    InputStateTracker tracker;
    // A new tracker has its pointer at (0, 0), so this move changes nothing and sends nothing.
    EXPECT_TRUE(move(tracker, 0, 0).empty());
    EXPECT_EQ(move(tracker, 10, 20), (Events{mouse(0x0800, 10, 20)}));
    EXPECT_TRUE(move(tracker, 10, 20).empty());
    // A change in one coordinate is enough, and the event still carries both.
    EXPECT_EQ(move(tracker, 65535, 20), (Events{mouse(0x0800, 65535, 20)}));
}

// A press is the release flags plus 0x8000, for example 0x1000 and 0x9000 for button 0. Buttons 3
// and 4 travel in the extended mouse event, where the low bits tell them apart.
TEST(RdpInputTracker, ButtonsUseTheirFlagsAtThePointerPosition) {
    struct Case {
        std::uint8_t button;
        FastPathInputEvent press;
        FastPathInputEvent release;
    };
    const Case cases[] = {
        {0, mouse(0x9000, 7, 9), mouse(0x1000, 7, 9)},
        {1, mouse(0xC000, 7, 9), mouse(0x4000, 7, 9)},
        {2, mouse(0xA000, 7, 9), mouse(0x2000, 7, 9)},
        {3, extended_mouse(0x8001, 7, 9), extended_mouse(0x0001, 7, 9)},
        {4, extended_mouse(0x8002, 7, 9), extended_mouse(0x0002, 7, 9)},
    };
    for (const Case& c : cases) {
        // Each row gets its own tracker, so a button left held by a failing row cannot disturb the
        // next.
        InputStateTracker tracker;
        move(tracker, 7, 9);
        EXPECT_TRUE(button(tracker, c.button, false).empty()) << int{c.button};
        EXPECT_EQ(button(tracker, c.button, true), (Events{c.press})) << int{c.button};
        // A repeated button press sends nothing, unlike a repeated key, which is released and
        // pressed again.
        EXPECT_TRUE(button(tracker, c.button, true).empty()) << int{c.button};
        EXPECT_TRUE(tracker.button_held(c.button));
        EXPECT_EQ(button(tracker, c.button, false), (Events{c.release})) << int{c.button};
        EXPECT_TRUE(tracker.nothing_held());
    }
    InputStateTracker tracker;
    // Numbers above 4 have no button, so they send no event and must not be recorded as held. The
    // loop variable is an int because a std::uint8_t would print as a character.
    for (int number : {5, 7, 255}) {
        EXPECT_TRUE(button(tracker, static_cast<std::uint8_t>(number), true).empty()) << number;
    }
    EXPECT_TRUE(tracker.nothing_held());
}

// Negative rotations are stored as 9-bit two's complement. For -120 that is 512 - 120 = 392 =
// 0x188, which gives 0x0388 with the vertical flag 0x0200 and 0x0588 with the horizontal flag
// 0x0400. Limiting turns 1000 into 255 (0x0FF) and -1000 into -256 (0x100).
TEST(RdpWheelEncoding, RotationTravelsInTheLowNineBitsOfTheFlags) {
    struct Case {
        bool vertical;
        std::int16_t rotation;
        std::uint16_t flags;
    };
    const Case cases[] = {
        {true, 120, 0x0278},
        {true, -120, 0x0388},
        {false, 120, 0x0478},
        {false, -120, 0x0588},
        {true, 255, 0x02FF},
        {true, -256, 0x0300},
        {true, -1, 0x03FF},
        {true, 0, 0x0200},
        {false, 1, 0x0401},
        // Beyond the 9-bit range the rotation is limited, never wrapped.
        {true, 1000, 0x02FF},
        {true, -1000, 0x0300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wheel_event_flags(c.vertical, c.rotation), c.flags) << c.rotation;
    }
    // Covers the whole 9-bit range on both axes, so a wrong sign extension at any value is caught.
    for (int rotation = -256; rotation <= 255; ++rotation) {
        const auto value = static_cast<std::int16_t>(rotation);
        EXPECT_EQ(wheel_rotation_of(wheel_event_flags(true, value)), value);
        EXPECT_EQ(wheel_rotation_of(wheel_event_flags(false, value)), value);
    }
    // The low bits alone would read as 255, but neither wheel flag is set, so they must not be
    // taken for a rotation.
    EXPECT_EQ(wheel_rotation_of(0x0800 | 0x00FF), 0);  // a move carries no rotation
}

// The sign of `units` picks the rotation, 120 or -120, and its size the number of events: 3 units
// give three events with 0x0278. The size is limited to 255 upwards and 256 downwards, so 300
// gives 255 events and -32768 gives 256.
TEST(RdpInputTracker, EachWheelNotchIsOneEventOfAHundredAndTwentyUnits) {
    struct Case {
        bool vertical;
        std::int16_t units;
        std::size_t events;
        std::uint16_t flags;
    };
    const Case cases[] = {
        {true, 1, 1, 0x0278},
        {true, -1, 1, 0x0388},
        {true, 3, 3, 0x0278},
        {true, -10, 10, 0x0388},
        {false, 2, 2, 0x0478},
        {false, -1, 1, 0x0588},
        {true, 0, 0, 0},
        {true, 300, 255, 0x0278},
        {true, -300, 256, 0x0388},
        {true, 32767, 255, 0x0278},
        {false, -32768, 256, 0x0588},
    };
    for (const Case& c : cases) {
        InputStateTracker tracker;
        move(tracker, 640, 400);
        const Events events = wheel(tracker, c.vertical, c.units);
        // Checked before the loop, which would pass without comparing anything if the list were
        // empty. For zero units that is the expected result, and the flags in that row go unused.
        ASSERT_EQ(events.size(), c.events) << c.units;
        for (const FastPathInputEvent& event : events) {
            // Every notch carries the last pointer position, not (0, 0).
            EXPECT_EQ(event, mouse(c.flags, 640, 400)) << c.units;
        }
    }
}

// Each character is pressed and released before the next one starts. For U+1F600, 0x1F600 -
// 0x10000 = 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
TEST(RdpInputTracker, TextBecomesUtf16UnitsPressedAndReleased) {
    InputStateTracker tracker;
    EXPECT_EQ(text(tracker, "ab"),
              (Events{unit_down('a'), unit_up('a'), unit_down('b'), unit_up('b')}));
    EXPECT_EQ(text(tracker, "é中"),
              (Events{unit_down(0x00E9), unit_up(0x00E9), unit_down(0x4E2D), unit_up(0x4E2D)}));
    // Outside the Basic Multilingual Plane: both surrogates down, then both up.
    EXPECT_EQ(text(tracker, "\U0001F600"),
              (Events{unit_down(0xD83D), unit_down(0xDE00), unit_up(0xD83D), unit_up(0xDE00)}));
    // The second letter is not a repeat of a held one, because the first was already released, so
    // no extra release comes before it.
    EXPECT_EQ(text(tracker, "aa"),
              (Events{unit_down('a'), unit_up('a'), unit_down('a'), unit_up('a')}));
    EXPECT_TRUE(text(tracker, "").empty());
    EXPECT_TRUE(tracker.nothing_held());
}

// Both surrogates count as one held character. The first press adds two events, the second adds
// four (both up, both down), the first release two and the last none, eight in total.
TEST(RdpInputTracker, UnicodeRepeatAndReleaseFollowTheHeldSet) {
    InputStateTracker tracker;
    Events events;
    // apply appends to the vector it is given, so the four calls build up one list.
    tracker.apply(UnicodeOperation{0x1F600, true}, events);
    tracker.apply(UnicodeOperation{0x1F600, true}, events);
    tracker.apply(UnicodeOperation{0x1F600, false}, events);
    tracker.apply(UnicodeOperation{0x1F600, false}, events);
    EXPECT_EQ(events,
              (Events{unit_down(0xD83D), unit_down(0xDE00), unit_up(0xD83D), unit_up(0xDE00),
                      unit_down(0xD83D), unit_down(0xDE00), unit_up(0xD83D), unit_up(0xDE00)}));
}

TEST(RdpInputTracker, ReleaseAllLetsGoOfButtonsThenKeysThenText) {
    InputStateTracker tracker;
    move(tracker, 30, 40);
    button(tracker, 0, true);
    key(tracker, "ControlRight", true);
    // The button is released at the last pointer position, which itself outlives the release, as
    // the checks at the end show.
    EXPECT_EQ(release_all(tracker), (Events{mouse(0x1000, 30, 40), key_up(0x1D, true)}));
    EXPECT_TRUE(release_all(tracker).empty());
    EXPECT_TRUE(tracker.nothing_held());
    EXPECT_EQ(tracker.pointer_x(), 30);
    EXPECT_EQ(tracker.pointer_y(), 40);
}

// Within each group the releases ascend by button number, scancode or character. Button 4 is
// pressed before button 1 and 'z' before 'b', yet 1 and 'b' are let go first.
TEST(RdpInputTracker, ReleaseAllOrderIsByIndexNotByPressOrder) {
    InputStateTracker tracker;
    move(tracker, 1, 2);
    key(tracker, "ArrowUp", true);
    key(tracker, "ShiftLeft", true);
    key(tracker, "KeyA", true);
    button(tracker, 4, true);
    button(tracker, 1, true);
    Events unicode;
    // Characters are pressed through apply because text() releases each one at once and would
    // leave nothing held.
    tracker.apply(UnicodeOperation{'z', true}, unicode);
    tracker.apply(UnicodeOperation{'b', true}, unicode);
    EXPECT_EQ(release_all(tracker),
              (Events{mouse(0x4000, 1, 2), extended_mouse(0x0002, 1, 2), key_up(0x1E), key_up(0x2A),
                      key_up(0x48, true), unit_up('b'), unit_up('z')}));
    EXPECT_TRUE(tracker.nothing_held());
}

// Keys go down as control, alt, delete and come up in reverse, so delete is pressed and released
// while both modifiers are down.
TEST(RdpCtrlAltDel, SixKeyEventsAndNothingLeftHeld) {
    InputStateTracker tracker;
    EXPECT_EQ(send_ctrl_alt_del(tracker),
              (Events{key_down(0x1D), key_down(0x38), key_down(0x53, true), key_up(0x53, true),
                      key_up(0x38), key_up(0x1D)}));
    EXPECT_TRUE(tracker.nothing_held());
}

// The held control key goes through the repeat rule, which makes seven events instead of six.
TEST(RdpCtrlAltDel, AKeyTheUserHoldsIsReleasedBeforeItsPress) {
    InputStateTracker tracker;
    key(tracker, "ControlLeft", true);
    EXPECT_EQ(send_ctrl_alt_del(tracker),
              (Events{key_up(0x1D), key_down(0x1D), key_down(0x38), key_down(0x53, true),
                      key_up(0x53, true), key_up(0x38), key_up(0x1D)}));
    EXPECT_FALSE(tracker.key_held(Scancode{0x1D, false}));
    // The sequence has already let go of the key, so the user's own release that follows finds
    // nothing held and sends nothing.
    EXPECT_TRUE(key(tracker, "ControlLeft", false).empty());
}

// input_operations takes no tracker, so its result depends on the event alone. A release of
// everything yields no operation, since what to release is known only to the tracker, and button 5
// yields none because it maps to no button.
TEST(RdpInputOperations, EventsBecomeTheirOperations) {
    EXPECT_EQ(input_operations(RdpInputEvent{KeyInput{"Delete", true}}),
              (std::vector<InputOperation>{KeyOperation{Scancode{0x53, true}, true}}));
    // The operation lists units before the axis, while the input event lists the axis first.
    EXPECT_EQ(input_operations(RdpInputEvent{WheelInput{false, -4}}),
              (std::vector<InputOperation>{WheelOperation{-4, false}}));
    EXPECT_EQ(input_operations(RdpInputEvent{MouseMoveInput{65535, 0}}),
              (std::vector<InputOperation>{MoveOperation{65535, 0}}));
    EXPECT_TRUE(input_operations(RdpInputEvent{ReleaseAllInput{}}).empty());
    EXPECT_TRUE(input_operations(RdpInputEvent{MouseButtonInput{5, true}}).empty());
}

}  // namespace
}  // namespace talvik::rdp

#pragma once

// What the interface reports about the user's keyboard and mouse on the remote-desktop canvas,
// one `rdp_input` command each, and its JSON reader. The reader is strict: a member of the
// wrong type or outside its range makes the whole event unreadable, so nothing half-read ever
// reaches a session.
//
// Deliberately free of the asynchronous runtime: the fuzzing build compiles this reader on its
// own.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/json_value.hpp"
#include "common/result.hpp"

namespace talvik::rdp {

// A key of the physical keyboard, named by its KeyboardEvent code ("KeyA", "ArrowUp").
struct KeyInput {
    std::string code;
    bool pressed = false;
    friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

// Text composed by an input method; may be empty.
struct UnicodeInput {
    std::string text;
    friend bool operator==(const UnicodeInput&, const UnicodeInput&) = default;
};

// The pointer's position in desktop pixels.
struct MouseMoveInput {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const MouseMoveInput&, const MouseMoveInput&) = default;
};

// The browser's button number: 0 left, 1 middle, 2 right, 3 back, 4 forward.
struct MouseButtonInput {
    std::uint8_t button = 0;
    bool pressed = false;
    friend bool operator==(const MouseButtonInput&, const MouseButtonInput&) = default;
};

// Wheel notches, one unit each, signed as the RDP protocol signs wheel rotation.
struct WheelInput {
    bool vertical = true;
    std::int16_t units = 0;
    friend bool operator==(const WheelInput&, const WheelInput&) = default;
};

// The window lost focus or the tab was hidden: let go of everything held.
struct ReleaseAllInput {
    friend bool operator==(const ReleaseAllInput&, const ReleaseAllInput&) = default;
};

struct RdpInputEvent {
    using Key = KeyInput;
    using Unicode = UnicodeInput;
    using MouseMove = MouseMoveInput;
    using MouseButton = MouseButtonInput;
    using Wheel = WheelInput;
    using ReleaseAll = ReleaseAllInput;

    std::variant<Key, Unicode, MouseMove, MouseButton, Wheel, ReleaseAll> value;

    friend bool operator==(const RdpInputEvent&, const RdpInputEvent&) = default;
};

// Why an event could not be read; the text names the member and what was wrong with it.
struct RdpInputReadError {
    std::string message;
};

// Reads an event already parsed by the command surface: an object tagged by `kind` (members in
// any order, unlisted members ignored, a listed member given twice refused), or an array of the
// kind followed by the variant's members in table order.
Result<RdpInputEvent, RdpInputReadError> read_rdp_input_event(const json::Value& value);

// Parses the text as one JSON value, then reads it as above.
Result<RdpInputEvent, RdpInputReadError> parse_rdp_input_event(std::string_view text);

}  // namespace talvik::rdp

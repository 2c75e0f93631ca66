#pragma once

// Interface input events turned into the fast-path input events of the RDP protocol, with the
// per-session record of what is held down. The events are plain data in the shape of the RDP
// stack's input calls (keyboard, Unicode keyboard, mouse, extended mouse: flags plus a code or
// a position); the flag values are the protocol's own, the same numbers the stack's input
// header defines, so the code that drives the stack passes them on unchanged.
//
// Free of the asynchronous runtime, like the event reader.

#include <bitset>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "rdp/session/input/rdp_input_event.hpp"

namespace talvik::rdp {

// Keyboard event flags.
inline constexpr std::uint16_t kbd_flags_extended = 0x0100;
inline constexpr std::uint16_t kbd_flags_release = 0x8000;

// Mouse event pointer flags.
inline constexpr std::uint16_t ptr_flags_hwheel = 0x0400;
inline constexpr std::uint16_t ptr_flags_wheel = 0x0200;
inline constexpr std::uint16_t ptr_flags_wheel_negative = 0x0100;
inline constexpr std::uint16_t ptr_flags_move = 0x0800;
inline constexpr std::uint16_t ptr_flags_down = 0x8000;
inline constexpr std::uint16_t ptr_flags_button1 = 0x1000;  // left
inline constexpr std::uint16_t ptr_flags_button2 = 0x2000;  // right
inline constexpr std::uint16_t ptr_flags_button3 = 0x4000;  // middle
// The low nine bits of a wheel event's flags: the rotation as a 9-bit two's complement value,
// whose sign bit is ptr_flags_wheel_negative.
inline constexpr std::uint16_t wheel_rotation_mask = 0x01FF;

// Extended mouse event pointer flags.
inline constexpr std::uint16_t ptr_xflags_down = 0x8000;
inline constexpr std::uint16_t ptr_xflags_button1 = 0x0001;  // back
inline constexpr std::uint16_t ptr_xflags_button2 = 0x0002;  // forward

// One wheel notch: the interface counts notches, the protocol counts 120 units to a notch.
inline constexpr std::int16_t wheel_units_per_notch = 120;
// At most this many notches of one wheel event are sent, in each direction (the protocol's
// 9-bit signed range, -256 to 255, which bounds the number of events one command can produce).
inline constexpr std::int16_t wheel_notch_min = -256;
inline constexpr std::int16_t wheel_notch_max = 255;

// A key of scan code set 1; extended keys are the E0-prefixed ones.
struct Scancode {
    std::uint8_t code = 0;
    bool extended = false;
    friend bool operator==(const Scancode&, const Scancode&) = default;
};

// The exact, case-sensitive KeyboardEvent code names of the key map (85 of them); any other
// name has no scancode.
std::optional<Scancode> dom_code_to_scancode(std::string_view code);

// Fast-path input events, as the stack's input calls take them.
struct KeyboardInputEvent {
    std::uint16_t flags = 0;  // kbd_flags_release, kbd_flags_extended
    std::uint8_t scancode = 0;
    friend bool operator==(const KeyboardInputEvent&, const KeyboardInputEvent&) = default;
};

struct UnicodeKeyboardInputEvent {
    std::uint16_t flags = 0;      // kbd_flags_release
    std::uint16_t code_unit = 0;  // one UTF-16 code unit
    friend bool operator==(const UnicodeKeyboardInputEvent&,
                           const UnicodeKeyboardInputEvent&) = default;
};

// flags holds the pointer flags and, for a wheel event, the rotation in its low nine bits.
struct MouseInputEvent {
    std::uint16_t flags = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const MouseInputEvent&, const MouseInputEvent&) = default;
};

struct ExtendedMouseInputEvent {
    std::uint16_t flags = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const ExtendedMouseInputEvent&,
                           const ExtendedMouseInputEvent&) = default;
};

using FastPathInputEvent = std::variant<KeyboardInputEvent, UnicodeKeyboardInputEvent,
                                        MouseInputEvent, ExtendedMouseInputEvent>;

// A wheel event's flags: the wheel flag of the axis and the rotation (-256 to 255) in the
// protocol's 9-bit form.
std::uint16_t wheel_event_flags(bool vertical, std::int16_t rotation);
// The rotation carried by a mouse event's flags (0 when it is no wheel event).
std::int16_t wheel_rotation_of(std::uint16_t flags);

// What an event becomes before the state tracker.
struct ButtonOperation {
    std::uint8_t button = 0;  // 0 to 4
    bool pressed = false;
    friend bool operator==(const ButtonOperation&, const ButtonOperation&) = default;
};
struct MoveOperation {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const MoveOperation&, const MoveOperation&) = default;
};
struct WheelOperation {
    std::int16_t units = 0;  // notches
    bool vertical = true;
    friend bool operator==(const WheelOperation&, const WheelOperation&) = default;
};
struct KeyOperation {
    Scancode key;
    bool pressed = false;
    friend bool operator==(const KeyOperation&, const KeyOperation&) = default;
};
struct UnicodeOperation {
    char32_t value = 0;  // one Unicode scalar value
    bool pressed = false;
    friend bool operator==(const UnicodeOperation&, const UnicodeOperation&) = default;
};

using InputOperation =
    std::variant<ButtonOperation, MoveOperation, WheelOperation, KeyOperation, UnicodeOperation>;

// The operations of one event, in order; release_all gives none (the tracker's release_all
// stands in for it).
std::vector<InputOperation> input_operations(const RdpInputEvent& event);

// What the session holds down on the server, so that repeats are sent as release and press,
// releases of what is not held are dropped, and everything can be let go at once.
class InputStateTracker {
  public:
    // Applies the operation and appends the events it produces.
    void apply(const InputOperation& operation, std::vector<FastPathInputEvent>& events);

    // Releases every held button (index order), key (index order: scancodes, then the extended
    // ones) and Unicode value (ascending), then forgets them; the pointer stays where it is.
    std::vector<FastPathInputEvent> release_all();

    bool key_held(Scancode key) const;
    bool button_held(std::uint8_t button) const;
    bool unicode_held(char32_t value) const;
    bool nothing_held() const;
    std::uint16_t pointer_x() const { return pointer_x_; }
    std::uint16_t pointer_y() const { return pointer_y_; }

  private:
    void apply_button(const ButtonOperation& operation, std::vector<FastPathInputEvent>& events);
    void apply_move(const MoveOperation& operation, std::vector<FastPathInputEvent>& events);
    void apply_wheel(const WheelOperation& operation, std::vector<FastPathInputEvent>& events);
    void apply_key(const KeyOperation& operation, std::vector<FastPathInputEvent>& events);
    void apply_unicode(const UnicodeOperation& operation, std::vector<FastPathInputEvent>& events);
    FastPathInputEvent button_event(std::uint8_t button, bool pressed) const;

    std::bitset<512> keys_;  // extended x 256 + scancode
    std::set<char32_t> unicode_;
    std::bitset<5> buttons_;
    std::uint16_t pointer_x_ = 0;
    std::uint16_t pointer_y_ = 0;
};

// The fast-path events of one interface event; updates the tracker. Never fails: what has no
// meaning for the server (unknown key names, buttons 5 and above, empty text) produces nothing.
std::vector<FastPathInputEvent> input_event_to_fastpath(InputStateTracker& tracker,
                                                        RdpInputEvent event);

// ControlLeft, AltLeft and Delete down, then up in reverse order, through the tracker.
std::vector<FastPathInputEvent> send_ctrl_alt_del(InputStateTracker& tracker);

}  // namespace talvik::rdp

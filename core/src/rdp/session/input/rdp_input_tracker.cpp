#include <algorithm>
#include <array>
#include <cstddef>

#include "rdp/session/input/rdp_input.hpp"

namespace talvik::rdp {

namespace {

// Browser button number to the protocol's flags; buttons 3 and 4 exist only in extended mouse
// events.
struct ButtonFlags {
    std::uint16_t press;
    std::uint16_t release;
    bool extended;
};

constexpr std::array<ButtonFlags, 5> button_flags{{
    {ptr_flags_down | ptr_flags_button1, ptr_flags_button1, false},    // left
    {ptr_flags_down | ptr_flags_button3, ptr_flags_button3, false},    // middle
    {ptr_flags_down | ptr_flags_button2, ptr_flags_button2, false},    // right
    {ptr_xflags_down | ptr_xflags_button1, ptr_xflags_button1, true},  // back
    {ptr_xflags_down | ptr_xflags_button2, ptr_xflags_button2, true},  // forward
}};

std::size_t key_index(Scancode key) {
    return (key.extended ? 256u : 0u) + key.code;
}

KeyboardInputEvent key_event(Scancode key, bool release) {
    const auto flags = static_cast<std::uint16_t>((release ? kbd_flags_release : 0) |
                                                  (key.extended ? kbd_flags_extended : 0));
    return KeyboardInputEvent{flags, key.code};
}

// A scalar value as UTF-16: one code unit, or a high then a low surrogate.
void append_unicode_events(char32_t value, bool release, std::vector<FastPathInputEvent>& events) {
    const std::uint16_t flags = release ? kbd_flags_release : 0;
    if (value < 0x10000) {
        events.emplace_back(UnicodeKeyboardInputEvent{flags, static_cast<std::uint16_t>(value)});
        return;
    }
    const char32_t offset = value - 0x10000;
    events.emplace_back(
        UnicodeKeyboardInputEvent{flags, static_cast<std::uint16_t>(0xD800 + (offset >> 10))});
    events.emplace_back(
        UnicodeKeyboardInputEvent{flags, static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF))});
}

}  // namespace

std::uint16_t wheel_event_flags(bool vertical, std::int16_t rotation) {
    const std::int16_t limited = std::clamp(rotation, wheel_notch_min, wheel_notch_max);
    const std::uint16_t axis = vertical ? ptr_flags_wheel : ptr_flags_hwheel;
    return static_cast<std::uint16_t>(axis |
                                      (static_cast<std::uint16_t>(limited) & wheel_rotation_mask));
}

std::int16_t wheel_rotation_of(std::uint16_t flags) {
    if ((flags & (ptr_flags_wheel | ptr_flags_hwheel)) == 0) {
        return 0;
    }
    const int bits = flags & wheel_rotation_mask;
    return static_cast<std::int16_t>((bits & ptr_flags_wheel_negative) != 0 ? bits - 0x200 : bits);
}

void InputStateTracker::apply(const InputOperation& operation,
                              std::vector<FastPathInputEvent>& events) {
    if (const auto* button = std::get_if<ButtonOperation>(&operation)) {
        apply_button(*button, events);
    } else if (const auto* move = std::get_if<MoveOperation>(&operation)) {
        apply_move(*move, events);
    } else if (const auto* wheel = std::get_if<WheelOperation>(&operation)) {
        apply_wheel(*wheel, events);
    } else if (const auto* key = std::get_if<KeyOperation>(&operation)) {
        apply_key(*key, events);
    } else if (const auto* unicode = std::get_if<UnicodeOperation>(&operation)) {
        apply_unicode(*unicode, events);
    }
}

FastPathInputEvent InputStateTracker::button_event(std::uint8_t button, bool pressed) const {
    const ButtonFlags& flags = button_flags[button];
    const std::uint16_t value = pressed ? flags.press : flags.release;
    if (flags.extended) {
        return ExtendedMouseInputEvent{value, pointer_x_, pointer_y_};
    }
    return MouseInputEvent{value, pointer_x_, pointer_y_};
}

void InputStateTracker::apply_button(const ButtonOperation& operation,
                                     std::vector<FastPathInputEvent>& events) {
    if (operation.button >= buttons_.size() ||
        buttons_.test(operation.button) == operation.pressed) {
        return;
    }
    buttons_.set(operation.button, operation.pressed);
    events.push_back(button_event(operation.button, operation.pressed));
}

void InputStateTracker::apply_move(const MoveOperation& operation,
                                   std::vector<FastPathInputEvent>& events) {
    if (operation.x == pointer_x_ && operation.y == pointer_y_) {
        return;
    }
    pointer_x_ = operation.x;
    pointer_y_ = operation.y;
    events.emplace_back(MouseInputEvent{ptr_flags_move, pointer_x_, pointer_y_});
}

// One event of a full notch (120 units) per unit the interface reported: passing the interface's
// units through unchanged would scroll 120 times too slowly.
void InputStateTracker::apply_wheel(const WheelOperation& operation,
                                    std::vector<FastPathInputEvent>& events) {
    const std::int16_t notches = std::clamp(operation.units, wheel_notch_min, wheel_notch_max);
    const auto step =
        static_cast<std::int16_t>(notches < 0 ? -wheel_units_per_notch : wheel_units_per_notch);
    const std::uint16_t flags = wheel_event_flags(operation.vertical, step);
    const int count = notches < 0 ? -notches : notches;
    for (int i = 0; i < count; ++i) {
        events.emplace_back(MouseInputEvent{flags, pointer_x_, pointer_y_});
    }
}

void InputStateTracker::apply_key(const KeyOperation& operation,
                                  std::vector<FastPathInputEvent>& events) {
    const std::size_t index = key_index(operation.key);
    const bool held = keys_.test(index);
    if (!operation.pressed) {
        if (held) {
            keys_.reset(index);
            events.emplace_back(key_event(operation.key, true));
        }
        return;
    }
    // A key repeated by the browser reaches the server as release, then press.
    if (held) {
        events.emplace_back(key_event(operation.key, true));
    }
    keys_.set(index);
    events.emplace_back(key_event(operation.key, false));
}

void InputStateTracker::apply_unicode(const UnicodeOperation& operation,
                                      std::vector<FastPathInputEvent>& events) {
    if (!operation.pressed) {
        if (unicode_.erase(operation.value) > 0) {
            append_unicode_events(operation.value, true, events);
        }
        return;
    }
    if (!unicode_.insert(operation.value).second) {
        append_unicode_events(operation.value, true, events);
    }
    append_unicode_events(operation.value, false, events);
}

std::vector<FastPathInputEvent> InputStateTracker::release_all() {
    std::vector<FastPathInputEvent> events;
    for (std::uint8_t button = 0; button < buttons_.size(); ++button) {
        if (buttons_.test(button)) {
            events.push_back(button_event(button, false));
        }
    }
    for (std::size_t index = 0; index < keys_.size(); ++index) {
        if (keys_.test(index)) {
            events.emplace_back(
                key_event(Scancode{static_cast<std::uint8_t>(index % 256), index >= 256}, true));
        }
    }
    for (const char32_t value : unicode_) {
        append_unicode_events(value, true, events);
    }
    keys_.reset();
    buttons_.reset();
    unicode_.clear();
    return events;
}

bool InputStateTracker::key_held(Scancode key) const {
    return keys_.test(key_index(key));
}

bool InputStateTracker::button_held(std::uint8_t button) const {
    return button < buttons_.size() && buttons_.test(button);
}

bool InputStateTracker::unicode_held(char32_t value) const {
    return unicode_.contains(value);
}

bool InputStateTracker::nothing_held() const {
    return keys_.none() && buttons_.none() && unicode_.empty();
}

}  // namespace talvik::rdp

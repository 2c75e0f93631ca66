#include <array>
#include <string_view>

#include "rdp/session/input/rdp_input.hpp"

namespace talvik::rdp {

namespace {

struct KeyName {
    std::string_view code;
    Scancode key;
};

// Scan code set 1. Keypad keys, PrintScreen, Pause, ContextMenu, F13 and above, the
// international, language and media keys are left out on purpose: they have no entry.
constexpr std::array<KeyName, 85> key_map{{
    {"Escape", {0x01, false}},    {"Digit1", {0x02, false}},      {"Digit2", {0x03, false}},
    {"Digit3", {0x04, false}},    {"Digit4", {0x05, false}},      {"Digit5", {0x06, false}},
    {"Digit6", {0x07, false}},    {"Digit7", {0x08, false}},      {"Digit8", {0x09, false}},
    {"Digit9", {0x0A, false}},    {"Digit0", {0x0B, false}},      {"Minus", {0x0C, false}},
    {"Equal", {0x0D, false}},     {"Backspace", {0x0E, false}},   {"Tab", {0x0F, false}},
    {"KeyQ", {0x10, false}},      {"KeyW", {0x11, false}},        {"KeyE", {0x12, false}},
    {"KeyR", {0x13, false}},      {"KeyT", {0x14, false}},        {"KeyY", {0x15, false}},
    {"KeyU", {0x16, false}},      {"KeyI", {0x17, false}},        {"KeyO", {0x18, false}},
    {"KeyP", {0x19, false}},      {"BracketLeft", {0x1A, false}}, {"BracketRight", {0x1B, false}},
    {"Enter", {0x1C, false}},     {"ControlLeft", {0x1D, false}}, {"KeyA", {0x1E, false}},
    {"KeyS", {0x1F, false}},      {"KeyD", {0x20, false}},        {"KeyF", {0x21, false}},
    {"KeyG", {0x22, false}},      {"KeyH", {0x23, false}},        {"KeyJ", {0x24, false}},
    {"KeyK", {0x25, false}},      {"KeyL", {0x26, false}},        {"Semicolon", {0x27, false}},
    {"Quote", {0x28, false}},     {"Backquote", {0x29, false}},   {"ShiftLeft", {0x2A, false}},
    {"Backslash", {0x2B, false}}, {"KeyZ", {0x2C, false}},        {"KeyX", {0x2D, false}},
    {"KeyC", {0x2E, false}},      {"KeyV", {0x2F, false}},        {"KeyB", {0x30, false}},
    {"KeyN", {0x31, false}},      {"KeyM", {0x32, false}},        {"Comma", {0x33, false}},
    {"Period", {0x34, false}},    {"Slash", {0x35, false}},       {"ShiftRight", {0x36, false}},
    {"AltLeft", {0x38, false}},   {"Space", {0x39, false}},       {"CapsLock", {0x3A, false}},
    {"F1", {0x3B, false}},        {"F2", {0x3C, false}},          {"F3", {0x3D, false}},
    {"F4", {0x3E, false}},        {"F5", {0x3F, false}},          {"F6", {0x40, false}},
    {"F7", {0x41, false}},        {"F8", {0x42, false}},          {"F9", {0x43, false}},
    {"F10", {0x44, false}},       {"NumLock", {0x45, false}},     {"ScrollLock", {0x46, false}},
    {"F11", {0x57, false}},       {"F12", {0x58, false}},         {"ControlRight", {0x1D, true}},
    {"AltRight", {0x38, true}},   {"Home", {0x47, true}},         {"ArrowUp", {0x48, true}},
    {"PageUp", {0x49, true}},     {"ArrowLeft", {0x4B, true}},    {"ArrowRight", {0x4D, true}},
    {"End", {0x4F, true}},        {"ArrowDown", {0x50, true}},    {"PageDown", {0x51, true}},
    {"Insert", {0x52, true}},     {"Delete", {0x53, true}},       {"MetaLeft", {0x5B, true}},
    {"MetaRight", {0x5C, true}},
}};

}  // namespace

std::optional<Scancode> dom_code_to_scancode(std::string_view code) {
    for (const KeyName& entry : key_map) {
        if (entry.code == code) {
            return entry.key;
        }
    }
    return std::nullopt;
}

}  // namespace talvik::rdp

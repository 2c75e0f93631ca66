#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "common/utf8.hpp"
#include "rdp/session/input/rdp_input.hpp"

namespace talvik::rdp {

namespace {

struct OperationsOf {
    std::vector<InputOperation>& out;

    void operator()(const KeyInput& key) const {
        if (const auto scancode = dom_code_to_scancode(key.code)) {
            out.emplace_back(KeyOperation{*scancode, key.pressed});
        }
    }
    void operator()(const UnicodeInput& unicode) const {
        const std::string_view text = unicode.text;
        std::size_t position = 0;
        while (position < text.size()) {
            // A malformed sequence (never produced by the JSON reader) is skipped.
            if (const auto value = utf8::decode_next(text, position)) {
                out.emplace_back(UnicodeOperation{*value, true});
                out.emplace_back(UnicodeOperation{*value, false});
            }
        }
    }
    void operator()(const MouseMoveInput& move) const {
        out.emplace_back(MoveOperation{move.x, move.y});
    }
    void operator()(const MouseButtonInput& button) const {
        if (button.button < 5) {
            out.emplace_back(ButtonOperation{button.button, button.pressed});
        }
    }
    void operator()(const WheelInput& wheel) const {
        out.emplace_back(WheelOperation{wheel.units, wheel.vertical});
    }
    void operator()(const ReleaseAllInput&) const {}
};

}  // namespace

std::vector<InputOperation> input_operations(const RdpInputEvent& event) {
    std::vector<InputOperation> operations;
    std::visit(OperationsOf{operations}, event.value);
    return operations;
}

std::vector<FastPathInputEvent> input_event_to_fastpath(InputStateTracker& tracker,
                                                        RdpInputEvent event) {
    if (std::holds_alternative<ReleaseAllInput>(event.value)) {
        return tracker.release_all();
    }
    std::vector<FastPathInputEvent> events;
    for (const InputOperation& operation : input_operations(event)) {
        tracker.apply(operation, events);
    }
    return events;
}

std::vector<FastPathInputEvent> send_ctrl_alt_del(InputStateTracker& tracker) {
    constexpr std::array<std::pair<std::string_view, bool>, 6> sequence{{
        {"ControlLeft", true},
        {"AltLeft", true},
        {"Delete", true},
        {"Delete", false},
        {"AltLeft", false},
        {"ControlLeft", false},
    }};
    std::vector<FastPathInputEvent> events;
    for (const auto& [code, pressed] : sequence) {
        for (const InputOperation& operation :
             input_operations(RdpInputEvent{KeyInput{std::string(code), pressed}})) {
            tracker.apply(operation, events);
        }
    }
    return events;
}

}  // namespace talvik::rdp

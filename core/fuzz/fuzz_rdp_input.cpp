// Feeds arbitrary bytes, one input event per line, to the RdpInputEvent reader and every event
// it accepts through one input-state tracker. Whatever comes in, each event yields a bounded
// number of well-formed fast-path events, and releasing everything leaves nothing held.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "rdp/session/input/rdp_input.hpp"
#include "rdp/session/input/rdp_input_event.hpp"

namespace {

using namespace talvik::rdp;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct WellFormed {
    void operator()(const KeyboardInputEvent& event) const {
        check((event.flags & ~(kbd_flags_release | kbd_flags_extended)) == 0);
    }
    void operator()(const UnicodeKeyboardInputEvent& event) const {
        check((event.flags & ~kbd_flags_release) == 0);
    }
    void operator()(const MouseInputEvent& event) const {
        const std::uint16_t wheel = event.flags & (ptr_flags_wheel | ptr_flags_hwheel);
        if (wheel != 0) {
            const std::int16_t rotation = wheel_rotation_of(event.flags);
            check(rotation == wheel_units_per_notch || rotation == -wheel_units_per_notch);
        }
    }
    void operator()(const ExtendedMouseInputEvent& event) const {
        check((event.flags & ~(ptr_xflags_down | ptr_xflags_button1 | ptr_xflags_button2)) == 0);
    }
};

// The most events one event may give: four UTF-16 units a character, or the wheel's notches.
std::size_t event_bound(const RdpInputEvent& event) {
    if (const auto* text = std::get_if<UnicodeInput>(&event.value)) {
        return 4 * text->text.size();
    }
    return 512 + 5 + 256;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    InputStateTracker tracker;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto event = parse_rdp_input_event(line);
        if (!event) {
            check(!event.error().message.empty());
            continue;
        }
        const std::size_t bound = event_bound(*event);
        const auto events = input_event_to_fastpath(tracker, std::move(*event));
        check(events.size() <= bound);
        for (const FastPathInputEvent& produced : events) {
            std::visit(WellFormed{}, produced);
        }
    }
    for (const FastPathInputEvent& produced : tracker.release_all()) {
        std::visit(WellFormed{}, produced);
    }
    check(tracker.nothing_held());
    check(tracker.release_all().empty());
    return 0;
}

/*
 * Keeps one record per connection in a vector guarded by a single mutex, and builds, filters and
 * prints the input events stored in those records. add_connection() appends a record and returns
 * its id, which update() then uses to change that record in place. Both wake wait_for(), which
 * tests its condition on the live records, while connections() hands out a copy.
 */
#include "rdp_server/rdp_test_recorder.hpp"

#include <algorithm>
#include <ios>

namespace talvik::testing {

namespace {

const char* kind_name(RdpInputKind kind) {
    switch (kind) {
        case RdpInputKind::synchronize:
            return "synchronize";
        case RdpInputKind::focus_in:
            return "focus_in";
        case RdpInputKind::keyboard:
            return "keyboard";
        case RdpInputKind::unicode:
            return "unicode";
        case RdpInputKind::mouse:
            return "mouse";
        case RdpInputKind::extended_mouse:
            return "extended_mouse";
    }
    // Reached only by a value outside the enumerators, so printing a damaged record still yields
    // text.
    return "?";
}

}  // namespace

RdpInputRecord keyboard_input(std::uint16_t flags, std::uint16_t scancode) {
    return {RdpInputKind::keyboard, flags, scancode, 0, 0};
}

RdpInputRecord unicode_input(std::uint16_t flags, std::uint16_t code) {
    return {RdpInputKind::unicode, flags, code, 0, 0};
}

RdpInputRecord mouse_input(std::uint16_t flags, std::uint16_t x, std::uint16_t y) {
    return {RdpInputKind::mouse, flags, 0, x, y};
}

RdpInputRecord extended_mouse_input(std::uint16_t flags, std::uint16_t x, std::uint16_t y) {
    return {RdpInputKind::extended_mouse, flags, 0, x, y};
}

std::ostream& operator<<(std::ostream& out, const RdpInputRecord& record) {
    // std::hex stays set on a stream, so the caller's flags are saved here and put back at the
    // end.
    const auto saved = out.flags();
    out << kind_name(record.kind) << "{flags=0x" << std::hex << record.flags << ", code=0x"
        << record.code << std::dec << ", x=" << record.x << ", y=" << record.y << "}";
    out.flags(saved);
    return out;
}

std::ostream& operator<<(std::ostream& out, const RdpDesktopSize& size) {
    return out << size.width << "x" << size.height;
}

std::vector<RdpInputRecord> without_synchronization(const std::vector<RdpInputRecord>& inputs) {
    std::vector<RdpInputRecord> kept;
    std::copy_if(inputs.begin(), inputs.end(), std::back_inserter(kept), [](const auto& record) {
        return record.kind != RdpInputKind::synchronize && record.kind != RdpInputKind::focus_in;
    });
    return kept;
}

std::vector<RdpConnectionRecord> RdpServerRecorder::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t RdpServerRecorder::accepted() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

bool RdpServerRecorder::wait_for(const Condition& condition,
                                 std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait and once more at the limit. It runs with the
    // mutex held, so it must use its argument and not call the recorder, which would lock again.
    return changed_.wait_for(lock, limit, [&] { return condition(connections_); });
}

int RdpServerRecorder::add_connection() {
    std::lock_guard lock(mutex_);
    RdpConnectionRecord record;
    // Records are never removed, so ids stay valid: the first gets 0 + 1 = 1 and lives at index 0.
    record.id = static_cast<int>(connections_.size()) + 1;
    connections_.push_back(std::move(record));
    changed_.notify_all();
    return connections_.back().id;
}

void RdpServerRecorder::update(int id, const std::function<void(RdpConnectionRecord&)>& change) {
    std::lock_guard lock(mutex_);
    // An id outside 1..size changes nothing, though waiters still wake and test again.
    if (id >= 1 && static_cast<std::size_t>(id) <= connections_.size()) {
        change(connections_[static_cast<std::size_t>(id) - 1]);
    }
    changed_.notify_all();
}

}  // namespace talvik::testing

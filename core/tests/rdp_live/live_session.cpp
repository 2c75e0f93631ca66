/*
 * Drives a real RDP session from a test in blocking steps: events are pulled one at a time from
 * the session's queue, and replies and commands go back through its handle. Each coroutine is run
 * to its result with block_on on the session's own io_context. wait_for records every event it
 * takes, and the queries for states, errors, certificates and prompts read that record, so they
 * know only what has already been waited for. Frame events also go through a canvas that checks
 * header and sequence and keeps the pixels. A manager supplies the pin file, credentials and
 * threads, and must outlive its sessions because their destructor still uses it.
 */
#include "rdp_live/live_session.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "model/credentials/secret_facade.hpp"
#include "rdp/session/rdp_blocking.hpp"
#include "runtime/timeout.hpp"

namespace talvik::rdp::live {
namespace {

// Little-endian, low byte first: the bytes 0x00 0x04 give 1024. There is no bounds check, so the
// caller must have made sure that at + 1 lies inside the message.
std::uint16_t read16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Each byte is widened before the shift. A plain uint8_t would be promoted to int, and a top byte
// of 0x80 or more shifted by 24 would land in the sign bit.
std::uint32_t read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
           (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

std::uint64_t read64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint64_t{read32(bytes, at)} | (std::uint64_t{read32(bytes, at + 4)} << 32);
}

using Received = std::optional<Result<RdpEvent, runtime::ReceiveError>>;

// An empty result means that the lock was not obtained or the time ran out. Otherwise the result
// holds either an event or a receive error, so the caller can tell a quiet queue from an ended
// one. The guard is held during the whole wait.
asio::awaitable<Received> receive_within(SharedRdpEventReceiver events,
                                         std::chrono::milliseconds limit) {
    auto locking = events->lock();
    auto guard = co_await std::move(locking);
    if (!guard) co_return std::nullopt;
    auto receive = (**guard).receive();
    auto timed = co_await runtime::with_timeout(std::move(receive), limit);
    if (!timed) co_return std::nullopt;
    co_return Received(std::move(*timed));
}

}  // namespace

// Checks and applies one binary message: a 32-byte header, then the pixel data. The size test
// comes first because all the fixed offsets read below lie within those 32 bytes. False means the
// message was rejected.
bool FrameCanvas::apply(const std::vector<std::uint8_t>& message) {
    if (message.size() < 32 || std::memcmp(message.data(), "TKVB", 4) != 0) return false;
    const std::uint8_t kind = message[5];
    const std::uint64_t sequence = read64(message, 8);
    const std::uint16_t desktop_width = read16(message, 16);
    const std::uint16_t desktop_height = read16(message, 18);
    const std::uint16_t x = read16(message, 20);
    const std::uint16_t y = read16(message, 22);
    const std::uint16_t width = read16(message, 24);
    const std::uint16_t height = read16(message, 26);
    const std::uint32_t length = read32(message, 28);
    // The size is at least 32 here, so the subtraction cannot wrap. The payload must fill the rest
    // of the message exactly, neither shorter nor longer.
    if (desktop_width == 0 || desktop_height == 0 || length != message.size() - 32) return false;
    // Zero stands for no message yet, so the first one may start at any number. After 5, a 6 is
    // fine and a 7 sets gap_. A gap is only noted and the message is still applied.
    if (last_sequence_ != 0 && sequence != last_sequence_ + 1) gap_ = true;
    last_sequence_ = sequence;
    ++messages_;
    // Kind 3 announces a desktop size: the canvas is cleared to zero bytes and the rectangle
    // fields are not looked at. It counts as a resize even when the size is unchanged.
    if (kind == 3) {
        width_ = desktop_width;
        height_ = desktop_height;
        pixels_.assign(std::size_t{width_} * height_ * 4, 0);
        ++resizes_;
        return true;
    }
    if (kind != 1 && kind != 2) return false;
    // A pixel message with another desktop size also replaces the canvas, but resizes_ stays as it
    // is, so that counter reflects announcements only.
    if (desktop_width != width_ || desktop_height != height_) {
        width_ = desktop_width;
        height_ = desktop_height;
        pixels_.assign(std::size_t{width_} * height_ * 4, 0);
    }
    // A rectangle may end exactly on the edge: on a desktop 1024 wide, x 1000 with width 24 passes
    // and width 25 is refused.
    if (width == 0 || height == 0 || std::uint32_t{x} + width > width_ ||
        std::uint32_t{y} + height > height_ || length != std::uint32_t{width} * height * 4) {
        return false;
    }
    // Rows lie packed in the message but are a full desktop width apart in the canvas, hence one
    // copy per row. With x 10, y 2 and width_ 1024, the first row starts at byte (2 * 1024 + 10) *
    // 4 = 8232.
    for (std::uint32_t row = 0; row < height; ++row) {
        std::memcpy(&pixels_[(std::size_t{y + row} * width_ + x) * 4],
                    &message[32 + std::size_t{row} * width * 4], std::size_t{width} * 4);
    }
    return true;
}

// Packs the first three bytes of a pixel, so 0x10, 0x20, 0x30 give 0x102030. The value for a
// position past the buffer has its top byte set, which no real pixel can produce.
std::uint32_t FrameCanvas::color_at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t{y} * width_ + x) * 4;
    if (at + 3 >= pixels_.size()) return 0xffffffff;
    return (std::uint32_t{pixels_[at]} << 16) | (std::uint32_t{pixels_[at + 1]} << 8) |
           pixels_[at + 2];
}

// Past the buffer the answer is 0, the same as for a pixel that was cleared and never painted.
std::uint8_t FrameCanvas::alpha_at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = (std::size_t{y} * width_ + x) * 4;
    return at + 3 < pixels_.size() ? pixels_[at + 3] : 0;
}

// The fixed id decides under which account the password is stored, and the 1024x768 desktop is
// what tests compare the canvas with. Changing either here changes what they must expect.
model::HostProfile rdp_profile(const std::string& host, std::uint16_t port,
                               const std::string& username, model::RdpSecurityPolicy security) {
    model::HostProfile profile;
    profile.id = "live-host";
    profile.name = "live test host";
    profile.host = host;
    profile.port = port;
    profile.username = username;
    profile.protocol = model::HostProtocol::rdp;
    profile.auth = model::AuthPassword{false};
    model::RdpConfig rdp;
    rdp.width = 1024;
    rdp.height = 768;
    rdp.security = security;
    profile.rdp = rdp;
    return profile;
}

// Members are initialised in the order of their declaration, so folder_ has to be declared before
// pin_file_. Pins and the client library's files stay in that folder and passwords in memory,
// which keeps the tests apart from the user's own settings.
LiveManager::LiveManager()
    : pin_file_(folder_ / "config" / "rdp_known_certs.json"),
      credentials_(std::make_shared<model::CredentialStore>(
          "io.quillmar.talvik.live-test", model::make_in_memory_secret_facade())) {
    manager_ = new_rdp_session_manager(pin_file_, credentials_);
    manager_.stack_folder = folder_ / "freerdp";
}

// A constructor cannot return the error, so a failed start is recorded as a test failure and
// handle_ stays empty. Later calls then do nothing or return at once.
LiveSession::LiveSession(LiveManager& manager, model::HostProfile profile) : manager_(manager) {
    auto started = block_on(io_, start_rdp_session(manager.manager(), std::move(profile)));
    if (!started) {
        ADD_FAILURE() << "the session did not start: " << rdp_error_message(started.error());
        ended_ = true;
        return;
    }
    id_ = started->session_id;
    handle_ = std::move(started->handle);
}

// The order counts: ask for the close, read the queue to its end, then wait for the threads. io_
// is destroyed only after this body, so it is still there for them.
LiveSession::~LiveSession() {
    if (!handle_) return;
    close();
    (void)wait_for_end(std::chrono::seconds(60));
    // The task's thread may still be handing the end of the queue to our io_context: it must
    // be done with it before the io_context goes.
    manager_.manager().threads->wait_idle();
}

// Empty for a session that has ended, for a timeout and for a lock that was not obtained. Only a
// receive error marks the end, so after a timeout the caller may try again.
std::optional<RdpEvent> LiveSession::next_event(std::chrono::milliseconds limit) {
    if (ended_ || !handle_) return std::nullopt;
    Received received = block_on(io_, receive_within(handle_->events, limit));
    if (!received) return std::nullopt;
    if (!received->has_value()) {
        ended_ = true;
        return std::nullopt;
    }
    RdpEvent event = std::move(**received);
    if (std::getenv("TALVIK_LIVE_TRACE") != nullptr) {
        std::fprintf(stderr, "event %zu", event.value.index());
        if (const auto* state = std::get_if<RdpStateEvent>(&event.value)) {
            std::fprintf(stderr, " state %d %s", static_cast<int>(state->state),
                         state->reason.value_or("").c_str());
        } else if (const auto* error = std::get_if<RdpErrorEvent>(&event.value)) {
            std::fprintf(stderr, " error %s", error->message.c_str());
        }
        std::fprintf(stderr, "\n");
    }
    if (const auto* frame = std::get_if<RdpFrameEvent>(&event.value)) {
        // The canvas is updated for every frame read, also when the caller waits for something
        // else. An expectation lets the reading go on after a bad message.
        EXPECT_TRUE(canvas_.apply(frame->bytes)) << "a frame message the interface would drop";
    }
    return event;
}

// The deadline is fixed once, so unrelated events do not extend it: with a limit of 10 seconds and
// a frame after 4, the next wait gets 6.
std::optional<RdpEvent> LiveSession::wait_for(const std::function<bool(const RdpEvent&)>& wanted,
                                              std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        std::optional<RdpEvent> event = next_event(left);
        if (!event) return std::nullopt;
        // Recorded before the test of the predicate, so the wanted event is in the list too.
        seen_.push_back(*event);
        if (wanted(*event)) return event;
    }
}

// The predicate refuses every event, so this reads until the queue ends or the time runs out, and
// ended_ tells which of the two it was.
bool LiveSession::wait_for_end(std::chrono::milliseconds limit) {
    (void)wait_for([](const RdpEvent&) { return false; }, limit);
    return ended_;
}

// Accepts each certificate question and answers each password prompt with the same password,
// however often they come. Every round starts with a fresh time limit. False covers a disconnect,
// a timeout and an ended queue alike.
bool LiveSession::connect_answering(const std::string& password, bool remember) {
    while (true) {
        std::optional<RdpEvent> event = wait_for([](const RdpEvent& candidate) {
            return std::holds_alternative<RdpCertificateEvent>(candidate.value) ||
                   std::holds_alternative<RdpAuthEvent>(candidate.value) ||
                   is_connected(candidate) ||
                   is_state(candidate, session::SessionState::disconnected);
        });
        if (!event) return false;
        if (std::holds_alternative<RdpCertificateEvent>(event->value)) {
            send(RdpCommand{RdpRespondCertificateCommand{true}});
        } else if (std::holds_alternative<RdpAuthEvent>(event->value)) {
            send(RdpCommand{RdpRespondAuthCommand{remember, SecretString(password)}});
        } else {
            return is_connected(*event);
        }
    }
}

// The result is dropped on purpose: a test may send to a session that is already ending, and what
// came of it shows in the events.
void LiveSession::send(RdpCommand command) {
    if (!handle_) return;
    RdpCommandSender commands = handle_->commands;
    auto sent = block_on(io_, commands.send(std::move(command)));
    (void)sent;
}

// Only requests the end, which wait_for_end then observes. Tests call this and the destructor
// calls it again, so close_rdp_session has to accept a second call on the same handle.
void LiveSession::close() {
    if (!handle_) return;
    (void)block_on(io_, close_rdp_session(*handle_));
}

// Keeps order of arrival and repeats, so a comparison with a one-element list also proves that no
// second error came.
std::vector<std::string> LiveSession::error_messages() const {
    std::vector<std::string> messages;
    for (const RdpEvent& event : seen_) {
        if (const auto* error = std::get_if<RdpErrorEvent>(&event.value)) {
            messages.push_back(error->message);
        }
    }
    return messages;
}

std::vector<RdpStateEvent> LiveSession::states() const {
    std::vector<RdpStateEvent> states;
    for (const RdpEvent& event : seen_) {
        if (const auto* state = std::get_if<RdpStateEvent>(&event.value)) states.push_back(*state);
    }
    return states;
}

std::vector<RdpCertificateEvent> LiveSession::certificates() const {
    std::vector<RdpCertificateEvent> found;
    for (const RdpEvent& event : seen_) {
        if (const auto* certificate = std::get_if<RdpCertificateEvent>(&event.value)) {
            found.push_back(*certificate);
        }
    }
    return found;
}

std::size_t LiveSession::auth_prompts() const {
    std::size_t count = 0;
    for (const RdpEvent& event : seen_) {
        count += std::holds_alternative<RdpAuthEvent>(event.value) ? 1 : 0;
    }
    return count;
}

// Looks at the queue without waiting or taking anything. Zero can also mean that the lock was held
// by someone else at that moment.
std::size_t LiveSession::buffered_events() const {
    if (!handle_) return 0;
    auto guard = handle_->events->try_lock();
    return guard ? (**guard).size() : 0;
}

bool is_state(const RdpEvent& event, session::SessionState state) {
    const auto* found = std::get_if<RdpStateEvent>(&event.value);
    return found != nullptr && found->state == state;
}

// Stricter than is_state: a connected state that carries a reason does not count, so waiting with
// this predicate passes over it.
bool is_connected(const RdpEvent& event) {
    const auto* found = std::get_if<RdpStateEvent>(&event.value);
    return found != nullptr && found->state == session::SessionState::connected && !found->reason;
}

bool is_frame(const RdpEvent& event) {
    return std::holds_alternative<RdpFrameEvent>(event.value);
}

}  // namespace talvik::rdp::live

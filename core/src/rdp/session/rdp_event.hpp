#pragma once

// The items of an RDP session's event queue, from the session task to the shell's forwarder.
// Plain values: the sender gives an item up when it queues it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "session/session_records.hpp"

namespace talvik::rdp {

inline constexpr std::size_t rdp_event_queue_capacity = 128;

// A state change; only "disconnected" and the "connected" of a refused resize carry a reason.
struct RdpStateEvent {
    session::SessionState state = session::SessionState::connecting;
    std::optional<std::string> reason;
    friend bool operator==(const RdpStateEvent&, const RdpStateEvent&) = default;
};

// The bytes of one frame message, sent on the session's binary channel exactly as they are.
struct RdpFrameEvent {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const RdpFrameEvent&, const RdpFrameEvent&) = default;
};

// The certificate question: a certificate seen for the first time, or (changed_from) a pinned
// one that differs.
struct RdpCertificateEvent {
    std::string fingerprint_sha256;
    std::optional<std::string> changed_from;
    friend bool operator==(const RdpCertificateEvent&, const RdpCertificateEvent&) = default;
};

// The credentials question.
struct RdpAuthEvent {
    bool save_to_keyring = false;
    friend bool operator==(const RdpAuthEvent&, const RdpAuthEvent&) = default;
};

// Text copied on the server.
struct RdpClipboardEvent {
    std::string text;
    friend bool operator==(const RdpClipboardEvent&, const RdpClipboardEvent&) = default;
};

// A message for the user: an RdpError's or a clipboard refusal's.
struct RdpErrorEvent {
    std::string message;
    friend bool operator==(const RdpErrorEvent&, const RdpErrorEvent&) = default;
};

// One item of the event queue; the variants are numbered 0 to 5 in this order.
struct RdpEvent {
    using State = RdpStateEvent;
    using Frame = RdpFrameEvent;
    using Certificate = RdpCertificateEvent;
    using Auth = RdpAuthEvent;
    using Clipboard = RdpClipboardEvent;
    using Error = RdpErrorEvent;

    std::variant<State, Frame, Certificate, Auth, Clipboard, Error> value;

    friend bool operator==(const RdpEvent&, const RdpEvent&) = default;
};

}  // namespace talvik::rdp

#pragma once

// The items of an RDP session's command queue, from the shell's RDP commands to the session
// task. Plain values: the sender gives an item up when it queues it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "common/secret.hpp"
#include "rdp/session/input/rdp_input_event.hpp"

namespace talvik::rdp {

inline constexpr std::size_t rdp_command_queue_capacity = 128;

// Keyboard or mouse input for the server.
struct RdpInputCommand {
    RdpInputEvent event;
    friend bool operator==(const RdpInputCommand&, const RdpInputCommand&) = default;
};

// A new desktop size, asked of the server over display control.
struct RdpResizeCommand {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const RdpResizeCommand&, const RdpResizeCommand&) = default;
};

// Local clipboard text to offer to the server.
struct RdpClipboardWriteCommand {
    std::string text;
    friend bool operator==(const RdpClipboardWriteCommand&,
                           const RdpClipboardWriteCommand&) = default;
};

struct SendCtrlAltDelCommand {
    friend bool operator==(const SendCtrlAltDelCommand&, const SendCtrlAltDelCommand&) = default;
};

// The user's answer to the certificate question.
struct RdpRespondCertificateCommand {
    bool accept = false;
    friend bool operator==(const RdpRespondCertificateCommand&,
                           const RdpRespondCertificateCommand&) = default;
};

// The user's answer to the credentials question; the secret is wiped when the command goes.
struct RdpRespondAuthCommand {
    bool remember = false;
    SecretString secret;
    friend bool operator==(const RdpRespondAuthCommand&, const RdpRespondAuthCommand&) = default;
};

struct RdpDisconnectCommand {
    friend bool operator==(const RdpDisconnectCommand&, const RdpDisconnectCommand&) = default;
};

// One item of the command queue; the variants are numbered 0 to 6 in this order.
struct RdpCommand {
    using Input = RdpInputCommand;
    using Resize = RdpResizeCommand;
    using ClipboardWrite = RdpClipboardWriteCommand;
    using SendCtrlAltDel = SendCtrlAltDelCommand;
    using RespondCertificate = RdpRespondCertificateCommand;
    using RespondAuth = RdpRespondAuthCommand;
    using Disconnect = RdpDisconnectCommand;

    std::variant<Input, Resize, ClipboardWrite, SendCtrlAltDel, RespondCertificate, RespondAuth,
                 Disconnect>
        value;

    friend bool operator==(const RdpCommand&, const RdpCommand&) = default;
};

}  // namespace talvik::rdp

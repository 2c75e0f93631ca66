#pragma once

// The records that travel between an SSH session task and the rest of the system: the state it
// reports, the items of its event and command queues, and the prompt through which it asks the
// user something. Plain values, moved from sender to receiver.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvik::session {

// Shared with the RDP side, which reports its state with the same values.
enum class SessionState : std::uint8_t {
    connecting = 0,
    authenticating = 1,
    connected = 2,
    disconnected = 3,
};

// The JSON string of a state: "connecting", "authenticating", "connected", "disconnected".
std::string_view session_state_name(SessionState state);

enum class PromptKind : std::uint8_t {
    host_key = 0,
    password = 1,
    passphrase = 2,
    keyboard_interactive = 3,
};

// The JSON string of a kind: "host_key", "password", "passphrase", "keyboard_interactive".
std::string_view prompt_kind_name(PromptKind kind);
// The kind whose JSON string is exactly text.
std::optional<PromptKind> parse_prompt_kind(std::string_view text);

// What a session asks the user, as sent to the interface. Written to JSON with every key, in
// field order, an absent value as null.
struct SessionPrompt {
    // "prompt-" and a number; empty for the changed-key notice, which expects no answer.
    std::string prompt_id;
    PromptKind kind = PromptKind::password;
    std::string text;
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> key_type;
    std::optional<std::string> fingerprint_sha256;
    std::optional<std::uint64_t> line_number;
    std::optional<std::string> old_algorithm;
    std::optional<std::string> new_algorithm;
    std::optional<std::string> old_fingerprint_sha256;
    std::optional<std::string> new_fingerprint_sha256;

    friend bool operator==(const SessionPrompt&, const SessionPrompt&) = default;
};

inline constexpr std::string_view first_seen_host_key_text = "确认首次连接的主机指纹";
inline constexpr std::string_view changed_host_key_text = "主机指纹已变化，连接已硬阻断";

// The question about a server key not yet recorded; prompt_id is left for the registry to fill.
SessionPrompt first_seen_host_key_prompt(std::string host, std::uint16_t port, std::string key_type,
                                         std::string fingerprint_sha256);

// What the changed-key notice shows besides the host and port.
struct ChangedHostKey {
    std::string offered_algorithm;
    std::uint64_t line_number = 0;
    std::string old_algorithm;
    std::string old_fingerprint_sha256;
    std::string new_fingerprint_sha256;
};

// The notice of a server key that differs from the recorded one: never registered, so its
// prompt_id stays empty.
SessionPrompt changed_host_key_notice(std::string host, std::uint16_t port, ChangedHostKey key);

// A question for a secret (password, passphrase or keyboard-interactive answer), every optional
// field absent; prompt_id is left for the registry to fill.
SessionPrompt secret_prompt(PromptKind kind, std::string text, std::string host,
                            std::uint16_t port);

// The items of the queues are declared outside their variants' owners so that each is complete
// (default member initialisers included) before the variant is formed.

// Keystrokes and pasted text, written to the remote shell unchanged.
struct InputCommand {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const InputCommand&, const InputCommand&) = default;
};

// A new terminal size, applied after a short settling delay.
struct ResizeCommand {
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    friend bool operator==(const ResizeCommand&, const ResizeCommand&) = default;
};

// One item of a session's command queue.
struct SessionCommand {
    using Input = InputCommand;
    using Resize = ResizeCommand;

    std::variant<Input, Resize> value;

    friend bool operator==(const SessionCommand&, const SessionCommand&) = default;
};

// Only a final disconnected state carries a reason.
struct StateEvent {
    SessionState state = SessionState::connecting;
    std::optional<std::string> reason;
    friend bool operator==(const StateEvent&, const StateEvent&) = default;
};

// Terminal output bytes, exactly as the server sent them.
struct OutputEvent {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const OutputEvent&, const OutputEvent&) = default;
};

struct PromptEvent {
    SessionPrompt prompt;
    friend bool operator==(const PromptEvent&, const PromptEvent&) = default;
};

// A message for the user; by itself it does not end the session.
struct ErrorEvent {
    std::string message;
    friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};

// One item of a session's event queue.
struct SessionEvent {
    using State = StateEvent;
    using Output = OutputEvent;
    using Prompt = PromptEvent;
    using Error = ErrorEvent;

    std::variant<State, Output, Prompt, Error> value;

    friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

}  // namespace talvik::session

#pragma once

// JSON forms of the session records: the prompt record, the state strings, the payloads of the
// interface events that a session's events become, the channel message of terminal output, and
// the reader of a prompt kind given as a command argument.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json_value.hpp"
#include "common/result.hpp"
#include "model/records/json_forms.hpp"
#include "session/session_records.hpp"

namespace talvik::session {

// All twelve keys in field order; an absent value is null, the port a number.
nlohmann::ordered_json session_prompt_to_json(const SessionPrompt& prompt);
std::string serialize_session_prompt_json(const SessionPrompt& prompt);

inline constexpr std::string_view state_event_name = "session:state";
inline constexpr std::string_view host_key_prompt_event_name = "session:host-key-prompt";
inline constexpr std::string_view host_key_changed_event_name = "session:host-key-changed";
inline constexpr std::string_view auth_prompt_event_name = "session:auth-prompt";
inline constexpr std::string_view error_event_name = "session:error";

// The interface event a prompt travels as: a secret question is an auth prompt; a host-key
// prompt is the changed-key notice when it names the recorded key's fingerprint, otherwise the
// first-seen question.
std::string_view prompt_event_name(const SessionPrompt& prompt);

// One interface event: its name and its payload.
struct InterfaceEvent {
    std::string_view name;
    nlohmann::ordered_json payload;
};

// The interface event a session event becomes, with the tab and session identifiers first in
// its payload; nothing for Output, which travels on the session's channel instead.
std::optional<InterfaceEvent> interface_event(const SessionEvent& event, std::string_view tab_id,
                                              std::string_view session_id);

// Terminal output as one channel message: a JSON array of the byte values in decimal, no spaces.
std::string output_channel_message(std::span<const std::uint8_t> bytes);

// The compact form (no white space). Text that is not valid UTF-8 (a server's prompt text, for
// one) is written with U+FFFD in place of the bad bytes instead of failing.
std::string dump_compact(const nlohmann::ordered_json& value);

// A prompt kind as a command argument: one of the four kind strings, or an object with exactly
// one key, a kind string, whose value is null, gives that kind; null gives none. Anything else
// fails with a text naming what was wrong.
Result<std::optional<PromptKind>, model::JsonReadError> read_prompt_kind_argument(
    const json::Value& value);

}  // namespace talvik::session

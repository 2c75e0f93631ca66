/*
 * Turns session events, prompts and output bytes into JSON for the interface, and reads a prompt
 * kind back from a JSON argument. interface_event starts a payload with the tab and session
 * identifiers, then adds the fields of the event's own type and pairs the payload with an event
 * name. Objects are ordered_json, which keeps insertion order, so the order of the assignments is
 * the order of the keys in the text.
 */
#include "session/record_json.hpp"

#include <charconv>
#include <type_traits>
#include <utility>

namespace talvik::session {
namespace {

using nlohmann::ordered_json;

// An absent value becomes null, while an empty string stays "", so the two remain distinct.
ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json state_payload(const SessionEvent::State& state, ordered_json payload) {
    payload["state"] = std::string(session_state_name(state.state));
    payload["reason"] = optional_text(state.reason);
    return payload;
}

// The list of names is fixed text: a kind added to parse_prompt_kind must be added here by hand.
std::string unknown_variant(std::string_view text) {
    std::string message = "unknown variant `";
    message.append(text);
    message.append(
        "`, expected one of `host_key`, `password`, `passphrase`, `keyboard_interactive`");
    return message;
}

model::JsonReadError read_error(std::string message) {
    return model::JsonReadError{std::move(message)};
}

// A success from here holds a kind. The optional inside the result is for the caller, where null
// is a valid argument.
Result<std::optional<PromptKind>, model::JsonReadError> kind_from_text(std::string_view text) {
    if (auto kind = parse_prompt_kind(text)) {
        return std::optional<PromptKind>(*kind);
    }
    return fail(read_error(unknown_variant(text)));
}

}  // namespace

// Every key is written for each kind of prompt, with null for absent fields, so a reader can count
// on the same twelve keys.
ordered_json session_prompt_to_json(const SessionPrompt& prompt) {
    ordered_json out = ordered_json::object();
    out["prompt_id"] = prompt.prompt_id;
    out["kind"] = std::string(prompt_kind_name(prompt.kind));
    out["text"] = prompt.text;
    out["host"] = prompt.host;
    out["port"] = prompt.port;
    out["key_type"] = optional_text(prompt.key_type);
    out["fingerprint_sha256"] = optional_text(prompt.fingerprint_sha256);
    out["line_number"] =
        prompt.line_number ? ordered_json(*prompt.line_number) : ordered_json(nullptr);
    out["old_algorithm"] = optional_text(prompt.old_algorithm);
    out["new_algorithm"] = optional_text(prompt.new_algorithm);
    out["old_fingerprint_sha256"] = optional_text(prompt.old_fingerprint_sha256);
    out["new_fingerprint_sha256"] = optional_text(prompt.new_fingerprint_sha256);
    return out;
}

std::string serialize_session_prompt_json(const SessionPrompt& prompt) {
    return dump_compact(session_prompt_to_json(prompt));
}

// An old fingerprint is what tells a changed server key from one that is simply being asked about.
std::string_view prompt_event_name(const SessionPrompt& prompt) {
    if (prompt.kind != PromptKind::host_key) {
        return auth_prompt_event_name;
    }
    return prompt.old_fingerprint_sha256 ? host_key_changed_event_name : host_key_prompt_event_name;
}

std::optional<InterfaceEvent> interface_event(const SessionEvent& event, std::string_view tab_id,
                                              std::string_view session_id) {
    ordered_json payload = ordered_json::object();
    payload["tab_id"] = std::string(tab_id);
    payload["session_id"] = std::string(session_id);
    return std::visit(
        [&](const auto& item) -> std::optional<InterfaceEvent> {
            using Item = std::decay_t<decltype(item)>;
            // Moving the captured payload is fine because visit calls the lambda once and a single
            // branch is compiled for each type.
            if constexpr (std::is_same_v<Item, SessionEvent::State>) {
                return InterfaceEvent{state_event_name, state_payload(item, std::move(payload))};
            } else if constexpr (std::is_same_v<Item, SessionEvent::Prompt>) {
                payload["prompt"] = session_prompt_to_json(item.prompt);
                return InterfaceEvent{prompt_event_name(item.prompt), std::move(payload)};
            } else if constexpr (std::is_same_v<Item, SessionEvent::Error>) {
                payload["message"] = item.message;
                return InterfaceEvent{error_event_name, std::move(payload)};
            } else {
                // An event type added later also lands here, without a compile error, until it
                // gets its own branch.
                return std::nullopt;
            }
        },
        event.value);
}

std::string output_channel_message(std::span<const std::uint8_t> bytes) {
    std::string message;
    // Up to three digits and a comma for each byte, plus the brackets, so the string does not grow
    // again: 255, 255 gives "[255,255]", 9 characters of the 10 reserved. No bytes give "[]".
    message.reserve(bytes.size() * 4 + 2);
    message.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            message.push_back(',');
        }
        // A byte has at most three digits, so to_chars cannot run out of room. It writes no
        // terminator, so the end comes from written.ptr.
        char digits[4];
        const auto written = std::to_chars(digits, digits + sizeof digits, bytes[i]);
        message.append(digits, written.ptr);
    }
    message.push_back(']');
    return message;
}

std::string dump_compact(const ordered_json& value) {
    // An indent of -1 keeps everything on one line, and false leaves non-ASCII characters
    // unescaped. With replace, invalid UTF-8 becomes U+FFFD; the default handler would throw.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Accepts null (success without a kind), "password", or {"password": null}.
Result<std::optional<PromptKind>, model::JsonReadError> read_prompt_kind_argument(
    const json::Value& value) {
    using Type = json::Value::Type;
    switch (value.type()) {
        case Type::Null:
            return std::optional<PromptKind>();
        case Type::String:
            return kind_from_text(value.as_string());
        case Type::Object: {
            const auto& members = value.members();
            if (members.size() != 1) {
                return fail(read_error("invalid value: map, expected map with a single key"));
            }
            // The key is checked before its value, so an unknown name is reported as such even
            // when the value is wrong too.
            auto kind = kind_from_text(members.front().key);
            if (!kind) {
                return kind;
            }
            if (!members.front().value.is(Type::Null)) {
                return fail(read_error("invalid type: " + members.front().value.describe() +
                                       ", expected unit variant"));
            }
            return kind;
        }
        default:
            return fail(
                read_error("invalid type: " + value.describe() + ", expected string or map"));
    }
}

}  // namespace talvik::session

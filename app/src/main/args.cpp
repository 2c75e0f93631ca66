/*
 * Reads typed arguments out of a command's call and turns each mismatch into an error text that
 * names the key and the command. The readers of mandatory values go through required_arg, which
 * rejects a bytes payload and a missing key, and then check the JSON type and, for integers, the
 * range. Values are never converted between types: the string "5" is not accepted as a number.
 */
#include "args.hpp"

#include <limits>

namespace talvik::shell {

// For key "port" and command "connect" the text begins: invalid args, port, for command, connect,
// with both names in backquotes, then a colon and the reason.
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

// Returns null both for a body that is not an object and for an absent key. The pointer refers
// into body and is valid only as long as body is.
const json::Value* find_arg(const json::Value& body, std::string_view key) {
    if (!body.is(json::Value::Type::Object)) {
        return nullptr;
    }
    // The last of duplicated keys wins, as a map-building reader would have it.
    const json::Value* found = nullptr;
    for (const auto& member : body.members()) {
        if (member.key == key) {
            found = &member.value;
        }
    }
    return found;
}

// A key whose value is JSON null counts as present here; the typed readers then refuse it as an
// invalid type.
Result<const json::Value*, std::string> required_arg(const CallArgs& call, std::string_view key) {
    if (call.bytes_body) {
        std::string reason = "command ";
        reason.append(call.command)
            .append(" expected a value for key ")
            .append(key)
            .append(" but the IPC call used a bytes payload");
        return fail(invalid_args_text(call.command, key, reason));
    }
    const json::Value* value = find_arg(call.body, key);
    if (value == nullptr) {
        std::string reason = "command ";
        reason.append(call.command).append(" missing required key ").append(key);
        return fail(invalid_args_text(call.command, key, reason));
    }
    return value;
}

std::string invalid_type_reason(const json::Value& value, std::string_view expected) {
    std::string reason = "invalid type: ";
    reason.append(value.describe()).append(", expected ").append(expected);
    return reason;
}

Result<std::string, std::string> read_text_arg(const CallArgs& call, std::string_view key) {
    auto value = required_arg(call, key);
    if (!value) {
        return fail(std::move(value.error()));
    }
    if (!(*value)->is(json::Value::Type::String)) {
        return fail(invalid_args_text(call.command, key, invalid_type_reason(**value, "a string")));
    }
    return (*value)->as_string();
}

// A bytes payload, a missing key and a JSON null all mean "not given" and yield an empty optional.
// A value of another type is still an error, so a mistake by the caller is not taken for an
// omission.
Result<std::optional<std::string>, std::string> read_optional_text_arg(const CallArgs& call,
                                                                       std::string_view key) {
    if (call.bytes_body) {
        return std::optional<std::string>{};
    }
    const json::Value* value = find_arg(call.body, key);
    if (value == nullptr || value->is(json::Value::Type::Null)) {
        return std::optional<std::string>{};
    }
    if (!value->is(json::Value::Type::String)) {
        return fail(invalid_args_text(call.command, key, invalid_type_reason(*value, "a string")));
    }
    return std::optional<std::string>(value->as_string());
}

Result<bool, std::string> read_bool_arg(const CallArgs& call, std::string_view key) {
    auto value = required_arg(call, key);
    if (!value) {
        return fail(std::move(value.error()));
    }
    if (!(*value)->is(json::Value::Type::Boolean)) {
        return fail(
            invalid_args_text(call.command, key, invalid_type_reason(**value, "a boolean")));
    }
    return (*value)->as_boolean();
}

namespace {

// The type is tested before the range, so the two failures read differently: with a limit of
// 65535, a string gives "invalid type", while 70000 gives "invalid value: integer 70000, expected
// u16", the number in backquotes. A value equal to max is accepted.
Result<std::uint64_t, std::string> read_unsigned(const CallArgs& call, std::string_view key,
                                                 std::uint64_t max, std::string_view type_name) {
    auto value = required_arg(call, key);
    if (!value) {
        return fail(std::move(value.error()));
    }
    const json::Value& v = **value;
    if (!v.is(json::Value::Type::Unsigned)) {
        return fail(invalid_args_text(call.command, key, invalid_type_reason(v, type_name)));
    }
    if (v.as_unsigned() > max) {
        std::string reason = "invalid value: integer `";
        reason.append(std::to_string(v.as_unsigned())).append("`, expected ").append(type_name);
        return fail(invalid_args_text(call.command, key, reason));
    }
    return v.as_unsigned();
}

}  // namespace

Result<std::uint32_t, std::string> read_u32_arg(const CallArgs& call, std::string_view key) {
    auto value = read_unsigned(call, key, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!value) {
        return fail(std::move(value.error()));
    }
    // The cast loses nothing, as read_unsigned has already refused values above the 32-bit
    // maximum.
    return static_cast<std::uint32_t>(*value);
}

Result<std::uint16_t, std::string> read_u16_arg(const CallArgs& call, std::string_view key) {
    auto value = read_unsigned(call, key, std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!value) {
        return fail(std::move(value.error()));
    }
    return static_cast<std::uint16_t>(*value);
}

// Expects the bytes as a JSON array of integers; a call whose whole body is bytes is refused by
// required_arg. An empty array gives an empty vector.
Result<std::vector<std::uint8_t>, std::string> read_bytes_arg(const CallArgs& call,
                                                              std::string_view key) {
    auto value = required_arg(call, key);
    if (!value) {
        return fail(std::move(value.error()));
    }
    const json::Value& v = **value;
    if (!v.is(json::Value::Type::Array)) {
        return fail(invalid_args_text(call.command, key, invalid_type_reason(v, "a sequence")));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(v.items().size());
    for (const auto& item : v.items()) {
        // One bad element rejects the whole argument: [0, 255] is read as two bytes, while [0,
        // 256] fails and returns nothing of what was read. The error names the key and the
        // offending value, not its position.
        if (!item.is(json::Value::Type::Unsigned)) {
            return fail(invalid_args_text(call.command, key, invalid_type_reason(item, "u8")));
        }
        if (item.as_unsigned() > 255) {
            std::string reason = "invalid value: integer `";
            reason.append(std::to_string(item.as_unsigned())).append("`, expected u8");
            return fail(invalid_args_text(call.command, key, reason));
        }
        bytes.push_back(static_cast<std::uint8_t>(item.as_unsigned()));
    }
    return bytes;
}

}  // namespace talvik::shell

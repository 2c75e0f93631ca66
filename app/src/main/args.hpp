#pragma once

// Reading a command's arguments out of the JSON object the page sent. Every failure is the full
// text the page sees, naming the key and the command, so the handlers just pass it on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.hpp"
#include "common/result.hpp"

namespace talvik::shell {

// The body of one call: its JSON object, or the marker that the page sent raw bytes instead.
struct CallArgs {
    std::string command;
    json::Value body = json::Value::object();
    bool bytes_body = false;
};

// "invalid args `key` for command `command`: " followed by the reason.
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

// The value under `key`, or nothing when the key is missing.
const json::Value* find_arg(const json::Value& body, std::string_view key);

// A required argument: the value, or the missing-key / bytes-payload text.
Result<const json::Value*, std::string> required_arg(const CallArgs& call, std::string_view key);

Result<std::string, std::string> read_text_arg(const CallArgs& call, std::string_view key);
// Missing or null: none.
Result<std::optional<std::string>, std::string> read_optional_text_arg(const CallArgs& call,
                                                                       std::string_view key);
Result<bool, std::string> read_bool_arg(const CallArgs& call, std::string_view key);
Result<std::uint32_t, std::string> read_u32_arg(const CallArgs& call, std::string_view key);
Result<std::uint16_t, std::string> read_u16_arg(const CallArgs& call, std::string_view key);
// An array of whole numbers 0 to 255.
Result<std::vector<std::uint8_t>, std::string> read_bytes_arg(const CallArgs& call,
                                                              std::string_view key);

// The JSON reader's message for a value of the wrong type: "invalid type: <value>, expected
// <what>".
std::string invalid_type_reason(const json::Value& value, std::string_view expected);

}  // namespace talvik::shell

#pragma once

// A parsed JSON document that keeps what the record readers must check and a plain parser
// throws away: every member of an object in arrival order (duplicates included), whether an
// integer was written as an integer (and its sign), and where each value stood in the text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace talvik::json {

// Line and column (both from 1) of a value in its source text; 0 when the value was not read
// from text.
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
};

// Arrays and objects nest at most this deep in a parsed document; anything deeper is kept only
// as a TooDeep marker, so a hostile document cannot exhaust the stack or memory.
inline constexpr std::size_t max_depth = 127;

class Value {
  public:
    enum class Type {
        Null,
        Boolean,
        Unsigned,  // a non-negative integer that fits 64 bits
        Negative,  // an integer with a minus sign
        Float,     // a number with a fraction or an exponent, or too large for 64 bits
        String,
        Array,
        Object,
        TooDeep,  // an array or object beyond max_depth, not kept
    };
    struct Member;

    Value() = default;
    static Value null();
    static Value boolean(bool value);
    static Value unsigned_integer(std::uint64_t value);
    static Value negative_integer(std::int64_t value);
    static Value floating(std::string literal);
    static Value string(std::string value);
    // No default arguments here: clang would need Member complete inside this class.
    static Value array();
    static Value array(std::vector<Value> items);
    static Value object();
    static Value object(std::vector<Member> members);
    static Value too_deep();

    Type type() const { return type_; }
    bool is(Type type) const { return type_ == type; }
    bool as_boolean() const { return boolean_; }
    std::uint64_t as_unsigned() const { return unsigned_; }
    std::int64_t as_negative() const { return negative_; }
    // The text of a string, or the literal of a Float.
    const std::string& as_string() const { return text_; }
    const std::vector<Value>& items() const { return items_; }
    std::vector<Value>& items() { return items_; }
    const std::vector<Member>& members() const { return members_; }
    std::vector<Member>& members() { return members_; }

    Position position() const { return position_; }
    void set_position(Position position) { position_ = position; }

    // A short description for error texts: "null", "boolean `true`", "integer `-1`",
    // "number `22.0`", "string \"22\"", "array", "object".
    std::string describe() const;

    // Overwrites every text of the tree (strings, keys, number literals) with zeros, in place,
    // for a tree that held a secret and is about to be released.
    void wipe() noexcept;

  private:
    Type type_ = Type::Null;
    bool boolean_ = false;
    std::uint64_t unsigned_ = 0;
    std::int64_t negative_ = 0;
    std::string text_;
    std::vector<Value> items_;
    std::vector<Member> members_;
    Position position_;
};

struct Value::Member {
    std::string key;
    Value value;
};

struct ParseError {
    std::string message;  // names what is wrong and the line and column
    // Memory ran out while parsing: says nothing about the text, which may be perfectly valid.
    bool out_of_memory = false;
};

// Reads exactly one JSON value (RFC 8259, UTF-8) optionally surrounded by white space. Refuses a
// byte-order mark, comments, trailing commas and anything after the value.
Result<Value, ParseError> parse(std::string_view text);

// The line and column of a byte offset in text, both from 1; columns count bytes.
Position position_of(std::string_view text, std::size_t offset);

// Text quoted for an error message: as a JSON string, cut after 64 bytes, invalid UTF-8
// replaced, so that a message never carries huge or broken text.
std::string quote_for_message(std::string_view text);

}  // namespace talvik::json

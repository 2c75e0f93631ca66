/*
 * Parses JSON text into a tree of Value nodes and renders values and positions for error messages.
 * parse() passes a DocumentBuilder to nlohmann's SAX parser; on each token event the builder moves
 * its TokenCursor over the same token to learn the position. Open containers wait on a stack and
 * move into their parent when they close, until the outermost value becomes the root. Levels
 * beyond the depth limit are counted instead of stored. After the parser succeeds, the cursor
 * shows whether text is left over.
 */
#include "common/json_value.hpp"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "common/secret.hpp"
#include "common/utf8.hpp"

namespace talvik::json {

Value Value::null() {
    return Value{};
}

Value Value::boolean(bool value) {
    Value result;
    result.type_ = Type::Boolean;
    result.boolean_ = value;
    return result;
}

Value Value::unsigned_integer(std::uint64_t value) {
    Value result;
    result.type_ = Type::Unsigned;
    result.unsigned_ = value;
    return result;
}

Value Value::negative_integer(std::int64_t value) {
    Value result;
    result.type_ = Type::Negative;
    result.negative_ = value;
    return result;
}

// The literal shares text_ with strings, so type_ must be checked to tell the two apart. Keeping
// the spelling lets describe() show 22.0 as it was written.
Value Value::floating(std::string literal) {
    Value result;
    result.type_ = Type::Float;
    result.text_ = std::move(literal);
    return result;
}

Value Value::string(std::string value) {
    Value result;
    result.type_ = Type::String;
    result.text_ = std::move(value);
    return result;
}

Value Value::array() {
    return array(std::vector<Value>{});
}

Value Value::object() {
    return object(std::vector<Member>{});
}

Value Value::array(std::vector<Value> items) {
    Value result;
    result.type_ = Type::Array;
    result.items_ = std::move(items);
    return result;
}

Value Value::object(std::vector<Member> members) {
    Value result;
    result.type_ = Type::Object;
    result.members_ = std::move(members);
    return result;
}

Value Value::too_deep() {
    Value result;
    result.type_ = Type::TooDeep;
    return result;
}

namespace {

// Error texts quote user data; a long value is cut so that one huge string cannot make a
// huge message, and invalid UTF-8 is replaced so that the message itself is valid text.
constexpr std::size_t quote_limit = 64;

// The limit is tested before each character, so a character is never split and the result may run
// slightly over: with 63 of 64 bytes collected, a four-byte character still goes in whole and
// makes 67.
std::string valid_text(std::string_view text, std::size_t limit) {
    std::string result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (result.size() >= limit) {
            // Reached only while input remains, so a text of exactly the limit gets no ellipsis.
            result += "…";
            break;
        }
        const std::size_t start = pos;
        if (utf8::decode_next(text, pos)) {
            result.append(text.substr(start, pos - start));
        } else {
            result += "\xEF\xBF\xBD";
        }
    }
    return result;
}

}  // namespace

std::string quote_for_message(std::string_view text) {
    std::string result = "\"";
    // The cut comes before the escaping, so the quoted form can be longer than the limit: 64
    // control characters become 64 * 6 = 384 characters plus the quotes.
    for (const char c : valid_text(text, quote_limit)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (byte < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            result += "\\u00";
            result += hex[byte >> 4];
            result += hex[byte & 0xF];
        } else {
            result += c;
        }
    }
    result += '"';
    return result;
}

std::string Value::describe() const {
    switch (type_) {
        case Type::Null:
            return "null";
        case Type::Boolean:
            return boolean_ ? "boolean `true`" : "boolean `false`";
        case Type::Unsigned:
            return "integer `" + std::to_string(unsigned_) + "`";
        case Type::Negative:
            // -0 is stored as 0 but was written with its sign.
            return negative_ == 0 ? "integer `-0`" : "integer `" + std::to_string(negative_) + "`";
        case Type::Float:
            return "number `" + valid_text(text_, quote_limit) + "`";
        case Type::String:
            return "string " + quote_for_message(text_);
        case Type::Array:
            return "array";
        case Type::Object:
            return "object";
        case Type::TooDeep:
            return "array or object nested deeper than " + std::to_string(max_depth) + " levels";
    }
    return "value";
}

Position position_of(std::string_view text, std::size_t offset) {
    Position position{1, 1};
    const std::size_t end = std::min(offset, text.size());
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = offset - line_start + 1;
    return position;
}

namespace {

std::string at(Position position) {
    return " at line " + std::to_string(position.line) + ", column " +
           std::to_string(position.column);
}

// nlohmann's SAX events carry no positions. Every token of the text except ',' and ':' causes
// exactly one event, in text order, and the library has already checked the token when the
// event comes; so the builder finds each event's token itself by walking the text alongside.
class TokenCursor {
  public:
    explicit TokenCursor(std::string_view text) : text_(text) {}

    // Moves to the next token and returns where it starts.
    Position next_token() {
        // Commas and colons are passed over like white space because they cause no event. Calling
        // this again without skip_token() stays on the same token.
        while (offset_ < text_.size()) {
            const char c = text_[offset_];
            if (c == '\n') {
                ++line_;
                line_start_ = offset_ + 1;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != ',' && c != ':') {
                break;
            }
            ++offset_;
        }
        return Position{line_, offset_ - line_start_ + 1};
    }

    // Steps over the token that next_token() found. Raw line breaks cannot occur inside a
    // token, so the line stays the same.
    void skip_token() {
        if (offset_ >= text_.size()) {
            return;
        }
        const char c = text_[offset_];
        if (c == '"') {
            skip_string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // The scan needs no number grammar: the library has already checked the token, and
            // what may follow a number (white space, a comma, a closing bracket) is not in the
            // set.
            while (offset_ < text_.size() && is_number_character(text_[offset_])) {
                ++offset_;
            }
        } else if (c == 't' || c == 'n') {
            // The first letter is enough to know the length: "true" and "null" have four letters,
            // "false" five.
            offset_ += 4;
        } else if (c == 'f') {
            offset_ += 5;
        } else {
            // A bracket or brace is a token of one character.
            ++offset_;
        }
    }

    // What follows the last token stepped over.
    std::size_t offset() const { return offset_; }

  private:
    static bool is_number_character(char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    }

    void skip_string() {
        ++offset_;
        while (offset_ < text_.size() && text_[offset_] != '"') {
            offset_ += text_[offset_] == '\\' ? 2 : 1;
        }
        ++offset_;
    }

    std::string_view text_;
    std::size_t offset_ = 0;
    std::size_t line_ = 1;
    // Offset of the current line's first byte; columns are measured from it.
    std::size_t line_start_ = 0;
};

// Keeps only the reason from nlohmann's message: "[json.exception.parse_error.101] parse error
// at line 1, column 2: syntax error ..." becomes "syntax error ...".
std::string library_reason(const std::string& what) {
    std::string_view reason = what;
    if (const auto bracket = reason.find("] "); bracket != std::string_view::npos) {
        reason.remove_prefix(bracket + 2);
    }
    // Only parse errors carry the position part before the colon; other messages lose just the
    // bracketed prefix.
    if (reason.starts_with("parse error")) {
        if (const auto colon = reason.find(": "); colon != std::string_view::npos) {
            reason.remove_prefix(colon + 2);
        }
    }
    return valid_text(reason, 160);
}

// Receives the SAX events; returning false from one stops the parse. Each token event must move
// the cursor over exactly one token, even inside skipped levels, or the positions of all later
// values would be wrong.
class DocumentBuilder {
  public:
    using Json = nlohmann::json;

    explicit DocumentBuilder(std::string_view text) : text_(text), cursor_(text) {}

    bool null() { return scalar(Value::null()); }
    bool boolean(bool value) { return scalar(Value::boolean(value)); }
    bool number_unsigned(Json::number_unsigned_t value) {
        return scalar(Value::unsigned_integer(value));
    }
    // nlohmann reports every integer written with a minus sign here, -0 included.
    bool number_integer(Json::number_integer_t value) {
        return scalar(Value::negative_integer(value));
    }
    // The converted double is ignored in favour of the literal, which loses no digits.
    bool number_float(Json::number_float_t, const Json::string_t& literal) {
        return scalar(Value::floating(literal));
    }
    bool string(Json::string_t& value) { return scalar(Value::string(std::move(value))); }
    // JSON text has no binary values; the SAX interface requires the member for nlohmann's binary
    // formats.
    bool binary(Json::binary_t&) { return false; }

    bool key(Json::string_t& key) {
        cursor_.next_token();
        cursor_.skip_token();
        // Below the depth limit no value is attached, so a key stored there would never be popped
        // and would later be paired with the wrong value.
        if (skipped_levels_ == 0) {
            keys_.push_back(std::move(key));
        }
        return true;
    }

    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t chars_read, const std::string&,
                     const nlohmann::detail::exception& ex) {
        // The count includes the character at fault, so its offset is one less: 7 characters read
        // means offset 6. Zero is kept apart because the subtraction would wrap.
        const Position where = position_of(text_, chars_read == 0 ? 0 : chars_read - 1);
        error_ = "invalid JSON" + at(where) + ": " + library_reason(ex.what());
        return false;
    }

    // nlohmann takes a NUL byte for the end of the input, so "[1]\0[2]" would pass as [1].
    // Nothing but white space may follow the value.
    bool check_end() {
        cursor_.next_token();
        const std::size_t offset = cursor_.offset();
        if (offset < text_.size()) {
            error_ = "invalid JSON" + at(position_of(text_, offset)) +
                     ": unexpected NUL byte; expected end of input";
            return false;
        }
        return true;
    }

    std::optional<Value>& root() { return root_; }
    const std::string& error() const { return error_; }

  private:
    bool scalar(Value value) {
        const Position where = cursor_.next_token();
        cursor_.skip_token();
        if (skipped_levels_ == 0) {
            value.set_position(where);
            attach(std::move(value));
        }
        return true;
    }

    bool open(Value container) {
        const Position where = cursor_.next_token();
        cursor_.skip_token();
        // With 127 containers open, the next one starts the skipping, and every container inside
        // it only raises the count.
        if (skipped_levels_ > 0 || open_.size() == max_depth) {
            // The count is tested before it is raised, so only the outermost skipped container
            // records its position.
            if (skipped_levels_++ == 0) {
                too_deep_position_ = where;
            }
            return true;
        }
        container.set_position(where);
        open_.push_back(std::move(container));
        return true;
    }

    bool close() {
        cursor_.next_token();
        cursor_.skip_token();
        if (skipped_levels_ > 0) {
            // At the limit, "[[]]" takes the count to 1, 2, 1 and 0, and the return to 0 attaches
            // one marker for the whole skipped part. In an object it takes the key read before the
            // skipping began.
            if (--skipped_levels_ == 0) {
                Value marker = Value::too_deep();
                marker.set_position(too_deep_position_);
                attach(std::move(marker));
            }
            return true;
        }
        // The container still carries the position of its opening bracket, set in open().
        Value finished = std::move(open_.back());
        open_.pop_back();
        attach(std::move(finished));
        return true;
    }

    void attach(Value value) {
        // With nothing open, the value is the outermost one and so the document itself.
        if (open_.empty()) {
            root_ = std::move(value);
            return;
        }
        Value& parent = open_.back();
        if (parent.is(Value::Type::Array)) {
            parent.items().push_back(std::move(value));
        } else {
            // The last key is the right one because a nested object has used up all its own keys
            // by the time it closes.
            parent.members().push_back(Value::Member{std::move(keys_.back()), std::move(value)});
            keys_.pop_back();
        }
    }

    std::string_view text_;
    TokenCursor cursor_;
    std::vector<Value> open_;
    std::vector<std::string> keys_;  // the key of the member being read, per open object
    // Zero while values are being stored; otherwise the number of open containers that are not
    // kept.
    std::size_t skipped_levels_ = 0;
    Position too_deep_position_;
    // Stays empty until the outermost value is complete.
    std::optional<Value> root_;
    std::string error_;
};

}  // namespace

// Recurses once per nesting level, which for a parsed tree is bounded by max_depth. Numbers and
// booleans held outside text_ keep their values.
void Value::wipe() noexcept {
    secure_wipe(text_);
    for (Value& item : items_) item.wipe();
    for (Member& member : members_) {
        secure_wipe(member.key);
        member.value.wipe();
    }
}

Result<Value, ParseError> parse(std::string_view text) {
    // nlohmann silently skips a byte-order mark; the files are plain UTF-8 without one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return fail(ParseError{"byte-order mark" + at(Position{1, 1}) + " is not allowed"});
    }
    DocumentBuilder builder(text);
    try {
        const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                  nlohmann::json::input_format_t::json,
                                                  /*strict=*/true, /*ignore_comments=*/false);
        // The order matters: the end check relies on the cursor having passed a complete document,
        // so it runs only after a successful parse that left a root.
        if (!ok || !builder.root() || !builder.check_end()) {
            return fail(ParseError{builder.error().empty() ? "invalid JSON" : builder.error()});
        }
    } catch (const std::bad_alloc&) {
        // Must stand before the general handler, since std::bad_alloc derives from std::exception
        // and would otherwise lose its out-of-memory flag.
        return fail(ParseError{"out of memory while parsing JSON", true});
    } catch (const std::exception& ex) {
        return fail(ParseError{"cannot parse JSON: " + library_reason(ex.what())});
    }
    // The builder ends with this call, so the tree is moved out instead of copied.
    return std::move(*builder.root());
}

}  // namespace talvik::json

/*
 * Appends JSON text to a string owned by the caller, working out commas and line breaks from a
 * stack of member counts, one per open container. Each key, value and opening bracket goes through
 * before_value() first. Callers must pair begins with ends and follow each key with one value.
 */
#include "common/json_writer.hpp"

#include <charconv>

#include "common/utf8.hpp"

namespace talvik::json {

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t start = pos;
            // decode_next advances pos itself, hence the continue past the increment below. The
            // loop relies on it advancing after invalid bytes too.
            if (utf8::decode_next(text, pos)) {
                out.append(text.substr(start, pos - start));
            } else {
                out += "\xEF\xBF\xBD";
            }
            continue;
        }
        ++pos;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void Writer::key(std::string_view key) {
    before_value();
    append_string(out_, key);
    out_ += layout_ == Layout::Pretty ? ": " : ":";
    // The key has already been counted as the member, so the flag keeps its value from adding a
    // second separator.
    after_key_ = true;
}

void Writer::string(std::string_view text) {
    before_value();
    append_string(out_, text);
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, and to_chars writes
    // no terminator, so the conversion cannot run out of room.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

// A value right after its key stays on the key's line; any other member of an array or
// object gets its separator and, in the pretty layout, a line of its own.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (members_.empty()) {
        return;
    }
    // The count is tested before it is raised, so the first member gets no comma.
    if (members_.back()++ > 0) {
        out_ += ',';
    }
    new_line(members_.size());
}

void Writer::open(char bracket) {
    // The container is itself a member of its parent, so this must come before its own count is
    // pushed.
    before_value();
    out_ += bracket;
    members_.push_back(0);
}

void Writer::close(char bracket) {
    const bool had_members = members_.back() > 0;
    members_.pop_back();
    // An empty container closes on the same line, as "{}". Otherwise the level after the pop is
    // the parent's, which lines the bracket up with the line that opened it.
    if (had_members) {
        new_line(members_.size());
    }
    out_ += bracket;
}

void Writer::new_line(std::size_t level) {
    if (layout_ == Layout::Pretty) {
        out_ += '\n';
        out_.append(2 * level, ' ');
    }
}

}  // namespace talvik::json

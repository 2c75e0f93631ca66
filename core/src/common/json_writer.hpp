#pragma once

// Writes JSON text in one of the two layouts of the stored and returned records: compact (no
// white space at all) or pretty (two spaces per level, one member per line, no final line
// break). Keys come out in the order they are written, which a record writer fixes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::json {

enum class Layout { Compact, Pretty };

class Writer {
  public:
    Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view key);

    void string(std::string_view text);
    void unsigned_integer(std::uint64_t value);
    void boolean(bool value);
    void null();

  private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void new_line(std::size_t level);

    std::string& out_;
    Layout layout_;
    std::vector<std::size_t> members_;  // members written so far, per open array or object
    bool after_key_ = false;
};

// Appends text as a JSON string: '"' and '\' escaped, the short escapes for backspace, form
// feed, line feed, carriage return and tab, \u00xx for the other characters below U+0020, and
// everything else as its UTF-8 bytes. A byte that is not part of valid UTF-8 becomes U+FFFD,
// so that what is written can always be read back.
void append_string(std::string& out, std::string_view text);

}  // namespace talvik::json

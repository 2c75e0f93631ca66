#include "framework/call_body.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "common/secret.hpp"
#include "common/utf8.hpp"

namespace talvik::framework {
namespace {

bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// A text being read, wiped however the reading ends (a body refused half way included).
struct ScratchText {
    std::string text;
    ScratchText() = default;
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;
    ~ScratchText() { secure_wipe(text); }
};

// A value being built, wiped however the building ends; once handed on it is empty.
struct ScratchValue {
    nlohmann::json value;
    explicit ScratchValue(nlohmann::json start) : value(std::move(start)) {}
    ScratchValue(const ScratchValue&) = delete;
    ScratchValue& operator=(const ScratchValue&) = delete;
    ~ScratchValue() { wipe_texts(value); }
};

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<nlohmann::json> document() {
        skip_white_space();
        auto value = read_value(0);
        skip_white_space();
        if (value && pos_ != text_.size()) {
            // Something follows the value: refused, and what was read goes.
            wipe_texts(*value);
            return std::nullopt;
        }
        return value;
    }

  private:
    std::optional<nlohmann::json> read_value(std::size_t depth) {
        if (pos_ >= text_.size()) return std::nullopt;
        switch (text_[pos_]) {
            case '{':
                return read_object(depth + 1);
            case '[':
                return read_array(depth + 1);
            case '"': {
                // A short text lives inside the string object itself, which the move copies;
                // the scratch text is wiped after it.
                ScratchText text;
                if (!read_string(text.text)) return std::nullopt;
                return nlohmann::json(std::move(text.text));
            }
            case 't':
                return read_word("true", nlohmann::json(true));
            case 'f':
                return read_word("false", nlohmann::json(false));
            case 'n':
                return read_word("null", nlohmann::json(nullptr));
            default:
                return read_number();
        }
    }

    std::optional<nlohmann::json> read_word(std::string_view word, nlohmann::json value) {
        if (text_.substr(pos_, word.size()) != word) return std::nullopt;
        pos_ += word.size();
        return value;
    }

    std::optional<nlohmann::json> read_object(std::size_t depth) {
        if (depth > max_call_body_depth) return std::nullopt;
        ++pos_;
        ScratchValue object(nlohmann::json::object());
        skip_white_space();
        if (consume('}')) return std::move(object.value);
        for (;;) {
            skip_white_space();
            ScratchText key;
            if (pos_ >= text_.size() || text_[pos_] != '"' || !read_string(key.text)) {
                return std::nullopt;
            }
            skip_white_space();
            if (!consume(':')) return std::nullopt;
            skip_white_space();
            auto value = read_value(depth);
            if (!value) return std::nullopt;
            object.value[std::move(key.text)] = std::move(*value);
            skip_white_space();
            if (consume('}')) return std::move(object.value);
            if (!consume(',')) return std::nullopt;
        }
    }

    std::optional<nlohmann::json> read_array(std::size_t depth) {
        if (depth > max_call_body_depth) return std::nullopt;
        ++pos_;
        ScratchValue array(nlohmann::json::array());
        skip_white_space();
        if (consume(']')) return std::move(array.value);
        for (;;) {
            skip_white_space();
            auto value = read_value(depth);
            if (!value) return std::nullopt;
            array.value.push_back(std::move(*value));
            skip_white_space();
            if (consume(']')) return std::move(array.value);
            if (!consume(',')) return std::nullopt;
        }
    }

    // Decodes the string at pos_ into `out`, which gets room for the raw text at once: the
    // decoded text is never longer, so the buffer is never moved and never leaves a copy.
    bool read_string(std::string& out) {
        const std::size_t close = closing_quote(pos_ + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view raw = text_.substr(pos_ + 1, close - pos_ - 1);
        out.reserve(raw.size());
        std::size_t i = 0;
        while (i < raw.size()) {
            const char c = raw[i];
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (!read_escape(raw, i, out)) return false;
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c);
                ++i;
                continue;
            }
            const std::size_t start = i;
            if (!utf8::decode_next(raw, i)) return false;
            out.append(raw.substr(start, i - start));
        }
        pos_ = close + 1;
        return true;
    }

    // The quote that ends the string whose text starts at `from`, past escaped characters.
    std::size_t closing_quote(std::size_t from) const {
        for (std::size_t i = from; i < text_.size(); ++i) {
            if (text_[i] == '\\') {
                ++i;
            } else if (text_[i] == '"') {
                return i;
            }
        }
        return std::string_view::npos;
    }

    static std::optional<char32_t> read_hex4(std::string_view raw, std::size_t at) {
        if (at + 4 > raw.size()) return std::nullopt;
        char32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int digit = hex_digit(raw[at + k]);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return value;
    }

    static bool read_escape(std::string_view raw, std::size_t& i, std::string& out) {
        if (i + 1 >= raw.size()) return false;
        const char kind = raw[i + 1];
        i += 2;
        switch (kind) {
            case '"':
            case '\\':
            case '/':
                out.push_back(kind);
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u':
                return read_unicode_escape(raw, i, out);
            default:
                return false;
        }
    }

    // \uXXXX, a UTF-16 unit; a surrogate only as a high one followed by an escaped low one.
    static bool read_unicode_escape(std::string_view raw, std::size_t& i, std::string& out) {
        const auto unit = read_hex4(raw, i);
        if (!unit) return false;
        i += 4;
        char32_t code_point = *unit;
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (i + 2 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u') return false;
            const auto low = read_hex4(raw, i + 2);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            i += 6;
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, code_point);
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::optional<nlohmann::json> read_number() {
        const std::size_t start = pos_;
        const bool negative = consume('-');
        if (!digits(true)) return std::nullopt;
        bool integer = true;
        if (consume('.')) {
            integer = false;
            if (!digits(false)) return std::nullopt;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            integer = false;
            ++pos_;
            if (!consume('+')) consume('-');
            if (!digits(false)) return std::nullopt;
        }
        const std::string literal(text_.substr(start, pos_ - start));
        if (integer) {
            errno = 0;
            char* end = nullptr;
            if (negative) {
                const long long value = std::strtoll(literal.c_str(), &end, 10);
                if (errno == 0) return nlohmann::json(static_cast<std::int64_t>(value));
            } else {
                const unsigned long long value = std::strtoull(literal.c_str(), &end, 10);
                if (errno == 0) return nlohmann::json(static_cast<std::uint64_t>(value));
            }
        }
        const double value = std::strtod(literal.c_str(), nullptr);
        if (!std::isfinite(value)) return std::nullopt;
        return nlohmann::json(value);
    }

    // One or more digits; with `no_leading_zero`, a leading 0 stands alone.
    bool digits(bool no_leading_zero) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        if (pos_ == start) return false;
        return !no_leading_zero || text_[start] != '0' || pos_ - start == 1;
    }

    bool consume(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void skip_white_space() {
        while (pos_ < text_.size() && is_json_white_space(text_[pos_])) ++pos_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<nlohmann::json> parse_call_body(std::string_view text) {
    try {
        return Reader(text).document();
    } catch (const std::exception&) {
        // Memory ran out: the call is refused like a body that does not read.
        return std::nullopt;
    }
}

void wipe_texts(nlohmann::json& value) noexcept {
    if (value.is_string()) {
        secure_wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (nlohmann::json& item : value) wipe_texts(item);
    }
}

WipedJson& WipedJson::operator=(const WipedJson& other) {
    if (this != &other) {
        wipe_texts(value_);
        value_ = other.value_;
    }
    return *this;
}

WipedJson& WipedJson::operator=(WipedJson&& other) noexcept {
    if (this != &other) {
        wipe_texts(value_);
        value_ = std::move(other.value_);
    }
    return *this;
}

}  // namespace talvik::framework

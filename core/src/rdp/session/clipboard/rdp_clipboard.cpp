/*
 * Gates clipboard text in both directions and holds the state that the session and the clipboard
 * channel share. clipboard_to_server and clipboard_from_server add the current time and ask
 * ClipboardSync::allow, which recognises echoes by the hashes of recent transfers.
 * ClipboardControl is separate and does not call that gate: its request and note methods fill
 * cells, and its take methods empty them. Its mutex covers those cells only; ClipboardSync has no
 * lock, so calls on one instance must not overlap.
 */
#include "rdp/session/clipboard/rdp_clipboard.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/utf8.hpp"

namespace talvik::rdp {
namespace {

// Indexed by the numeric value of ClipboardSyncError, so the order here must follow the enum.
constexpr std::array<std::string_view, 3> error_messages = {
    "剪贴板同步已关闭",
    "剪贴板文本超过 1 MiB，未同步",
    "剪贴板文本包含无效控制字符",
};

// b must lie between 1 and 63, because a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

// Words go in through absorb, then finish is called once; finish changes the state, so a second
// call would give another value.
struct SipState {
    // The key is all zeros, so the initial state is the constants alone.
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(std::uint64_t word) {
        v3 ^= word;
        round();  // one compression round (SipHash-1-3)
        v0 ^= word;
    }

    std::uint64_t finish() {
        // Sets the end of the input apart from an absorbed word; the three rounds after it are the
        // 3 in SipHash-1-3.
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

// Feeds bytes into 64-bit little-endian words, with SipHash's final length byte.
class SipHasher {
  public:
    void write(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t byte : bytes) {
            // The first byte lands in the lowest bits, so 01 02 builds 0x0201. A partial word
            // stays in tail_ between calls, so splitting the input differently does not change the
            // hash.
            tail_ |= std::uint64_t{byte} << (8 * filled_);
            ++length_;
            if (++filled_ == 8) {
                state_.absorb(tail_);
                tail_ = 0;
                filled_ = 0;
            }
        }
    }

    std::uint64_t finish() {
        // At most seven bytes wait in tail_, which leaves the top byte free for the length modulo
        // 256. For the text "abc", the eight count bytes were absorbed as one word, the total is
        // 11, and the last word is 0x0b00000000636261.
        state_.absorb(tail_ | (std::uint64_t{length_ & 0xff} << 56));
        return state_.finish();
    }

  private:
    SipState state_;
    std::uint64_t tail_ = 0;
    unsigned filled_ = 0;
    std::uint64_t length_ = 0;
};

bool has_forbidden_control(std::string_view text) {
    // Bytes below 0x20 never occur inside a multi-byte UTF-8 sequence.
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    });
}

// Does not check for surrogates, so the caller must combine pairs first. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}  // namespace

std::string_view clipboard_error_message(ClipboardSyncError kind) {
    const auto index = static_cast<std::size_t>(kind);
    // A value outside the enum falls back to the first message instead of reading past the array.
    return index < error_messages.size() ? error_messages[index] : error_messages[0];
}

std::uint64_t clipboard_text_hash(std::string_view text) {
    SipHasher hasher;
    std::array<std::uint8_t, 8> length{};
    const std::uint64_t size = text.size();
    for (std::size_t i = 0; i < length.size(); ++i) {
        length[i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    hasher.write(length);
    hasher.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return hasher.finish();
}

std::uint64_t clipboard_now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A negative count cast to unsigned would become a huge time.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The checks run before the hash, so a refused text costs no hashing and leaves no record. An echo
// leaves none either, so it does not prolong the window.
Result<std::optional<std::string>, ClipboardSyncError> ClipboardSync::allow(
    std::string text, ClipboardDirection direction, std::uint64_t now_ms) {
    if (!enabled_) return fail(ClipboardSyncError::Disabled);
    if (text.size() > clipboard_text_limit) return fail(ClipboardSyncError::TooLarge);
    if (has_forbidden_control(text)) return fail(ClipboardSyncError::ControlCharacter);

    const std::uint64_t hash = clipboard_text_hash(text);
    const auto window = static_cast<std::uint64_t>(echo_window.count());
    const auto age_of = [now_ms](const Record& record) {
        // If the clock was set back, the record counts as brand new; a plain unsigned subtraction
        // would wrap to an enormous age.
        return now_ms > record.time_ms ? now_ms - record.time_ms : 0;
    };
    // Goes from newest to oldest and stops at the first record beyond the window. A text sent to
    // the server at 1000 ms is dropped as an echo if it returns at 1500 and passes at 1501. The
    // same text repeated in the same direction is not an echo.
    for (auto record = records_.rbegin(); record != records_.rend(); ++record) {
        if (age_of(*record) > window) break;
        if (record->hash == hash && record->direction != direction) return std::nullopt;
    }

    // The trimming below drops records older than twice the window, 1000 ms, and then the oldest
    // beyond ten.
    records_.push_back(Record{hash, now_ms, direction});
    while (!records_.empty() && age_of(records_.front()) > 2 * window) records_.pop_front();
    while (records_.size() > echo_records) records_.pop_front();
    return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::string>, ClipboardSyncError> clipboard_text_allowed(
    ClipboardSync& sync, std::string text, ClipboardDirection direction) {
    return sync.allow(std::move(text), direction, clipboard_now_ms());
}

Result<std::optional<std::string>, ClipboardSyncError> clipboard_to_server(ClipboardSync& sync,
                                                                           std::string text) {
    return clipboard_text_allowed(sync, std::move(text), ClipboardDirection::to_server);
}

Result<std::optional<std::string>, ClipboardSyncError> clipboard_from_server(ClipboardSync& sync,
                                                                             std::string text) {
    return clipboard_text_allowed(sync, std::move(text), ClipboardDirection::from_server);
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string units;
    // UTF-16 never needs more units than UTF-8 needs bytes, so this is enough for the whole text.
    units.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The loop ends only because decode_next moves pos past what it has read.
        const std::optional<char32_t> code_point = utf8::decode_next(text, pos);
        if (!code_point) return std::nullopt;
        if (*code_point >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
            const char32_t value = *code_point - 0x10000;
            units += static_cast<char16_t>(0xD800 + (value >> 10));
            units += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        } else {
            units += static_cast<char16_t>(*code_point);
        }
    }
    return units;
}

bool ClipboardControl::set_local_text(std::string_view text) {
    // Converted only to validate and measure, and before locking so that the mutex is held
    // briefly. A rejected text leaves the earlier one in place.
    const std::optional<std::u16string> units = utf8_to_utf16(text);
    if (!units || units->size() > clipboard_utf16_limit) return false;
    std::lock_guard lock(mutex_);
    local_text_.assign(text);
    return true;
}

bool ClipboardControl::has_local_text() const {
    std::lock_guard lock(mutex_);
    return !local_text_.empty();
}

std::vector<std::uint8_t> ClipboardControl::local_text_utf16() const {
    std::string text;
    {
        // Copies under the lock and converts outside it, so the channel and the session do not
        // wait on the conversion.
        std::lock_guard lock(mutex_);
        text = local_text_;
    }
    const std::u16string units = utf8_to_utf16(text).value_or(std::u16string());
    std::vector<std::uint8_t> bytes;
    // Two bytes for each unit and two for the terminator: "A" gives 41 00 00 00, and an empty text
    // gives just 00 00.
    bytes.reserve(units.size() * 2 + 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

void ClipboardControl::request_copy() {
    std::lock_guard lock(mutex_);
    // A flag, not a counter: several requests before the next take merge into one.
    pending_copy_ = true;
}

void ClipboardControl::request_format_response() {
    std::lock_guard lock(mutex_);
    pending_format_response_ = true;
}

void ClipboardControl::note_remote_formats(std::span<const std::uint32_t> formats) {
    const bool has_text =
        std::find(formats.begin(), formats.end(), clipboard_unicode_text_format) != formats.end();
    std::lock_guard lock(mutex_);
    // The latest list wins, so one without the text format cancels a paste not yet taken.
    if (has_text) {
        pending_paste_ = clipboard_unicode_text_format;
    } else {
        pending_paste_.reset();
    }
}

void ClipboardControl::note_format_data(bool is_error, std::span<const std::uint8_t> data) {
    // Decoded before locking. A response that cannot be decoded leaves the queue as it was, while
    // a valid empty text is queued like any other.
    std::optional<std::string> text = decode_format_data_response(is_error, data);
    if (!text) return;
    std::lock_guard lock(mutex_);
    remote_text_.push_back(std::move(*text));
}

bool ClipboardControl::take_pending_copy() {
    std::lock_guard lock(mutex_);
    // Reading and clearing under one lock means a request arriving from another thread is either
    // returned now or kept for the next take.
    return std::exchange(pending_copy_, false);
}

bool ClipboardControl::take_pending_format_response() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_format_response_, false);
}

std::optional<std::uint32_t> ClipboardControl::take_pending_paste() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_paste_, std::nullopt);
}

std::optional<std::string> ClipboardControl::take_remote_text() {
    std::lock_guard lock(mutex_);
    if (remote_text_.empty()) return std::nullopt;
    // Oldest text first, one for each call, so a reader repeats until it gets nothing.
    std::string text = std::move(remote_text_.front());
    remote_text_.pop_front();
    return text;
}

bool ClipboardControl::has_pending() const {
    std::lock_guard lock(mutex_);
    // Local text does not count, as it is not something the session has to take.
    return pending_copy_ || pending_format_response_ || pending_paste_ || !remote_text_.empty();
}

std::optional<std::string> decode_format_data_response(bool is_error,
                                                       std::span<const std::uint8_t> data) {
    if (is_error || data.size() > clipboard_response_limit) return std::nullopt;
    std::string text;
    // Only an estimate: a single unit can need three bytes in UTF-8, and the string then grows.
    text.reserve(data.size() / 2);
    const std::size_t units = data.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (unit == 0) break;
        // A low surrogate here has no high one before it, since a valid pair is consumed whole
        // below.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Also keeps the read of the next unit's two bytes inside the data.
            if (i + 1 >= units) return std::nullopt;
            const char16_t low = static_cast<char16_t>(data[2 * i + 2] | (data[2 * i + 3] << 8));
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            append_utf8(text, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
            // Skips the low surrogate, which the loop's own step would otherwise meet as an
            // unpaired one.
            ++i;
            continue;
        }
        append_utf8(text, unit);
    }
    return text;
}

}  // namespace talvik::rdp

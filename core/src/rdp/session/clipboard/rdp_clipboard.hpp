#pragma once

// Plain text between the local clipboard and the remote desktop's, in the Unicode text format
// (CF_UNICODETEXT, 13) only. Every text passes one gate in each direction: the clipboard must be
// enabled, the text at most 1 MiB, free of control characters other than tab, line feed and
// carriage return, and not the echo of a text that just went the other way (a copy on one side
// makes the other side announce the same text back).
//
// The clipboard channel records what the server asked for in ClipboardControl's cells; the
// session reads and resets them between its processing steps and drives the channel. The cells
// are guarded, since the channel may call in from a thread of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace talvik::rdp {

inline constexpr std::uint32_t clipboard_unicode_text_format = 13;  // CF_UNICODETEXT
inline constexpr std::size_t clipboard_text_limit = 1'048'576;      // UTF-8 bytes, 0x100000
inline constexpr std::size_t clipboard_utf16_limit = 524'287;       // code units, 0x7FFFF
inline constexpr std::size_t clipboard_response_limit = 1'048'576;  // bytes of a data response

enum class ClipboardSyncError : std::uint8_t {
    Disabled = 0,          // the clipboard is off for the session, or it has no channel
    TooLarge = 1,          // the text is over the size limits
    ControlCharacter = 2,  // the text holds a forbidden control character
};

std::string_view clipboard_error_message(ClipboardSyncError kind);

enum class ClipboardDirection : std::uint8_t { from_server = 0, to_server = 1 };

// SipHash-1-3 with a key of all zeros, over the text's UTF-8 byte count as an unsigned 64-bit
// little-endian number followed by the bytes.
std::uint64_t clipboard_text_hash(std::string_view text);

// The per-session gate: whether the clipboard is on, and the records of recent transfers.
class ClipboardSync {
  public:
    static constexpr std::chrono::milliseconds echo_window{500};
    static constexpr std::size_t echo_records = 10;

    explicit ClipboardSync(bool enabled) : enabled_(enabled) {}

    bool enabled() const { return enabled_; }

    // The text when it may pass, nothing for an echo, or why it may not. now_ms: milliseconds
    // since 1970 (UTC).
    Result<std::optional<std::string>, ClipboardSyncError> allow(std::string text,
                                                                 ClipboardDirection direction,
                                                                 std::uint64_t now_ms);
    std::size_t record_count() const { return records_.size(); }

  private:
    struct Record {
        std::uint64_t hash = 0;
        std::uint64_t time_ms = 0;
        ClipboardDirection direction = ClipboardDirection::to_server;
    };

    bool enabled_;
    std::deque<Record> records_;  // oldest first
};

// Milliseconds since 1970 by the system clock; 0 before 1970.
std::uint64_t clipboard_now_ms();

Result<std::optional<std::string>, ClipboardSyncError> clipboard_text_allowed(
    ClipboardSync& sync, std::string text, ClipboardDirection direction);
Result<std::optional<std::string>, ClipboardSyncError> clipboard_to_server(ClipboardSync& sync,
                                                                           std::string text);
Result<std::optional<std::string>, ClipboardSyncError> clipboard_from_server(ClipboardSync& sync,
                                                                             std::string text);

// The cells shared by the session and the clipboard channel.
class ClipboardControl {
  public:
    // False, and the text dropped, when its UTF-16 form has more than 524,287 code units (or
    // it is not valid UTF-8).
    bool set_local_text(std::string_view text);
    bool has_local_text() const;
    // UTF-16LE bytes of the local text followed by one zero code unit.
    std::vector<std::uint8_t> local_text_utf16() const;

    void request_copy();
    void request_format_response();
    // The server's format list: a paste of CF_UNICODETEXT when it offers that, else none.
    void note_remote_formats(std::span<const std::uint32_t> formats);
    // A format data response from the server; see decode_format_data_response.
    void note_format_data(bool is_error, std::span<const std::uint8_t> data);

    bool take_pending_copy();
    bool take_pending_format_response();
    std::optional<std::uint32_t> take_pending_paste();
    std::optional<std::string> take_remote_text();

    // True when something waits for the session (so that a channel thread knows to wake it).
    bool has_pending() const;

  private:
    mutable std::mutex mutex_;
    std::string local_text_;
    bool pending_copy_ = false;
    bool pending_format_response_ = false;
    std::optional<std::uint32_t> pending_paste_;
    std::deque<std::string> remote_text_;
};

// The text of a format data response: ignored (nothing) when marked as an error or larger than
// 1 MiB; otherwise the UTF-16LE code units up to the first zero unit or the end (a trailing odd
// byte ignored), decoded strictly: an unpaired surrogate drops the whole text.
std::optional<std::string> decode_format_data_response(bool is_error,
                                                       std::span<const std::uint8_t> data);

// UTF-8 to UTF-16 code units; nothing for invalid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

}  // namespace talvik::rdp

/*
 * Exercises RDP clipboard sharing at three points: the gate that admits or refuses text in each
 * direction, the control object that holds local text and pending requests until they are taken,
 * and the decoder for the server's UTF-16 answer. The gate is given the time as a number instead
 * of reading a clock, so the echo cases are repeatable. What the gate remembers lives in the
 * ClipboardSync object, so cases that must not influence each other build their own.
 */
#include "rdp/session/clipboard/rdp_clipboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvik::rdp {
namespace {

using Direction = ClipboardDirection;

// The result has two layers. An error means the text was refused, success with an empty optional
// means it was dropped as an echo, and success with a value carries the text to pass on.
Result<std::optional<std::string>, ClipboardSyncError> allow(ClipboardSync& sync, std::string text,
                                                             Direction direction,
                                                             std::uint64_t now) {
    return sync.allow(std::move(text), direction, now);
}

TEST(RdpClipboardGate, SizeLimitIsExactlyOneMebibyte) {
    ClipboardSync sync(true);
    // The limit itself passes and one byte more fails. This looks at the outer result alone, so it
    // says that the text was not refused.
    EXPECT_TRUE(allow(sync, std::string(clipboard_text_limit, 'a'), Direction::to_server, 1000));
    auto over = allow(sync, std::string(clipboard_text_limit + 1, 'a'), Direction::to_server, 1000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ClipboardSyncError::TooLarge);
}

TEST(RdpClipboardGate, ControlCharacters) {
    struct Case {
        std::string text;
        bool allowed;
    };
    // The length 10 keeps the NUL and what follows it; built from the bare literal, the string
    // would end after "nul". Tab, line feed, carriage return, 0x7f and U+0085 pass, so the refused
    // set is narrower than all control characters.
    const std::vector<Case> cases = {
        {"tab\there\nline\r\nend", true}, {std::string("nul\0inside", 10), false},
        {"escape\x1b[0m", false},         {"delete\x7f", true},
        {"next line \xc2\x85", true},     {"中文", true},
    };
    for (const Case& c : cases) {
        ClipboardSync sync(true);
        auto result = allow(sync, c.text, Direction::from_server, 5000);
        EXPECT_EQ(result.has_value(), c.allowed) << c.text;
        if (!c.allowed) {
            EXPECT_EQ(result.error(), ClipboardSyncError::ControlCharacter);
        }
    }
}

TEST(RdpClipboardGate, DisabledRefusesEverything) {
    ClipboardSync sync(false);
    auto result = allow(sync, "text", Direction::to_server, 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ClipboardSyncError::Disabled);
    EXPECT_EQ(clipboard_error_message(result.error()), "剪贴板同步已关闭");
}

// The same text coming back from the other side after 300 is dropped, and after 600 it is
// delivered, so the window ends between the two. A dropped echo is a success without text, not an
// error.
TEST(RdpClipboardGate, EchoWithinTheWindowIsDroppedLaterItPasses) {
    ClipboardSync sync(true);
    ASSERT_TRUE(allow(sync, "copied", Direction::to_server, 10'000));
    auto echo = allow(sync, "copied", Direction::from_server, 10'300);
    ASSERT_TRUE(echo);
    EXPECT_FALSE(*echo);

    ClipboardSync later(true);
    ASSERT_TRUE(allow(later, "copied", Direction::to_server, 10'000));
    auto delivered = allow(later, "copied", Direction::from_server, 10'600);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered, "copied");
}

TEST(RdpClipboardGate, SameDirectionTwiceIsNoEcho) {
    ClipboardSync sync(true);
    // The star unwraps the outer result, so this requires that text was really passed on.
    ASSERT_TRUE(*allow(sync, "again", Direction::to_server, 100));
    auto second = allow(sync, "again", Direction::to_server, 150);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "again");
}

TEST(RdpClipboardGate, RecordsStayBounded) {
    ClipboardSync sync(true);
    // Fifty different texts within 50 time units are all younger than the echo window, so age
    // cannot remove any of them. Only a cap on the number of records can stop the count at
    // echo_records.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(allow(sync, std::to_string(i), Direction::to_server, 1000 + i));
    }
    EXPECT_EQ(sync.record_count(), ClipboardSync::echo_records);
    // The newest earlier record is from 1049, long expired by 10,000. Admitting a text also clears
    // out expired records, which leaves the new one.
    ASSERT_TRUE(allow(sync, "late", Direction::to_server, 10'000));
    EXPECT_EQ(sync.record_count(), 1u);
}

TEST(RdpClipboardHash, DependsOnEveryByte) {
    EXPECT_EQ(clipboard_text_hash("abc"), clipboard_text_hash("abc"));
    EXPECT_NE(clipboard_text_hash("abc"), clipboard_text_hash("abd"));
    EXPECT_NE(clipboard_text_hash(""), clipboard_text_hash(std::string(1, '\0')));
    EXPECT_NE(clipboard_text_hash(std::string(8, 'x')), clipboard_text_hash(std::string(9, 'x')));
}

TEST(RdpClipboardControl, LocalTextLimitIsInUtf16Units) {
    ClipboardControl control;
    // The encoded size includes the two-byte terminator: 1,048,576 / 2 = 524,288 units, of which
    // 524,287 are text.
    EXPECT_TRUE(control.set_local_text(std::string(clipboard_utf16_limit, 'a')));
    EXPECT_EQ(control.local_text_utf16().size(), 1'048'576u);
    EXPECT_FALSE(control.set_local_text(std::string(clipboard_utf16_limit + 1, 'a')));
    // The refused text leaves the previous one in place.
    EXPECT_EQ(control.local_text_utf16().size(), 1'048'576u);
    // Passes the gate (600,000 bytes), refused by the store (600,000 units).
    ClipboardSync sync(true);
    // ASCII takes one byte in UTF-8 but two in UTF-16, so text the gate admits can still be too
    // long to store. The result of set_local_text has to be checked as well.
    const std::string big(600'000, 'b');
    EXPECT_TRUE(sync.allow(big, ClipboardDirection::to_server, 1));
    EXPECT_FALSE(control.set_local_text(big));
}

TEST(RdpClipboardControl, LocalTextAsUtf16WithTerminator) {
    ClipboardControl control;
    EXPECT_EQ(control.local_text_utf16(), (std::vector<std::uint8_t>{0, 0}));
    ASSERT_TRUE(control.set_local_text("A\xf0\x9f\x98\x80"));  // A and U+1F600
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give the unit 0xD83D and its lower
    // ten, 0x200, give 0xDE00, each written low byte first.
    EXPECT_EQ(control.local_text_utf16(),
              (std::vector<std::uint8_t>{0x41, 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0}));
    EXPECT_FALSE(control.set_local_text("\xff invalid"));
}

TEST(RdpClipboardControl, FormatListSetsAndClearsThePaste) {
    ClipboardControl control;
    const std::vector<std::uint32_t> with_text = {1, 13, 49161};
    control.note_remote_formats(with_text);
    // A newer list without 13 withdraws the paste that the earlier list had set up.
    control.note_remote_formats(std::vector<std::uint32_t>{1, 7});
    EXPECT_FALSE(control.take_pending_paste());
    control.note_remote_formats(with_text);
    EXPECT_EQ(control.take_pending_paste(), 13u);
    EXPECT_FALSE(control.take_pending_paste());
}

TEST(RdpClipboardControl, FlagsAreTakenOnce) {
    ClipboardControl control;
    EXPECT_FALSE(control.has_pending());
    control.request_copy();
    control.request_format_response();
    EXPECT_TRUE(control.has_pending());
    EXPECT_TRUE(control.take_pending_copy());
    EXPECT_FALSE(control.take_pending_copy());
    EXPECT_TRUE(control.take_pending_format_response());
    EXPECT_FALSE(control.take_pending_format_response());
    EXPECT_FALSE(control.has_pending());
}

TEST(RdpClipboardResponse, Decoding) {
    struct Case {
        std::vector<std::uint8_t> data;
        std::optional<std::string> text;
    };
    // Here nullopt means the data could not be decoded. Empty data is not such a failure and gives
    // an empty text.
    const std::vector<Case> cases = {
        {{0x41, 0, 0, 0, 0x42, 0}, "A"},                 // up to the first zero unit
        {{0x41, 0, 0x42}, "A"},                          // trailing odd byte ignored
        {{0x2d, 0x4e, 0x87, 0x65}, "中文"},              // no terminator needed
        {{0x3d, 0xd8, 0x00, 0xde}, "\xf0\x9f\x98\x80"},  // a surrogate pair
        {{0x41, 0, 0x3d, 0xd8, 0x41, 0}, std::nullopt},  // unpaired high surrogate
        {{0x00, 0xde, 0x41, 0}, std::nullopt},           // lone low surrogate
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_format_data_response(false, c.data), c.text);
    EXPECT_FALSE(decode_format_data_response(true, std::vector<std::uint8_t>{0x41, 0}));
}

TEST(RdpClipboardResponse, SizeLimit) {
    // Filling with 0x41 makes each unit 0x4141, neither zero nor a surrogate, so only the size can
    // cause a refusal.
    std::vector<std::uint8_t> exact(clipboard_response_limit, 0x41);
    EXPECT_TRUE(decode_format_data_response(false, exact));
    exact.push_back(0x41);
    EXPECT_FALSE(decode_format_data_response(false, exact));
}

}  // namespace
}  // namespace talvik::rdp

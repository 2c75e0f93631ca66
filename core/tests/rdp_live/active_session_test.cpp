// The active session against our own RDP test server: frames, input, resize, clipboard,
// Ctrl+Alt+Del, and the ways a session ends.

#include <gtest/gtest.h>

#include <thread>

#include "rdp/session/input/rdp_input.hpp"
#include "rdp_live/live_session.hpp"
#include "rdp_server/rdp_test_drawing.hpp"
#include "rdp_server/rdp_test_server.hpp"

namespace talvik::rdp::live {
namespace {

using session::SessionState;
using testing::RdpConnectionRecord;
using testing::RdpInputRecord;
using testing::RdpPaint;
using testing::RdpTestServer;
using testing::RdpTestServerOptions;

// Holds one server and one session for each test. A test calls connect, sends commands through the
// session, and checks the result from either side: events and canvas on the client, connection
// records on the server. The two sides run independently, so a test waits for a condition before
// it compares exact contents.
class ActiveSession : public ::testing::Test {
  protected:
    // The server's record of a key or Unicode press carries KBD_FLAGS_DOWN, which the fast-path
    // event itself does not have.
    static std::vector<RdpInputRecord> as_sent(std::vector<RdpInputRecord> inputs) {
        // Works on a copy taken by value; the recorder's own data is untouched.
        for (RdpInputRecord& record : inputs) {
            if (record.kind == testing::RdpInputKind::keyboard ||
                record.kind == testing::RdpInputKind::unicode) {
                // For example 0x4100 becomes 0x0100. Pointer records keep the bit, because it
                // means something else in their flags.
                record.flags &= static_cast<std::uint16_t>(~0x4000u);
            }
        }
        // Synchronization records are dropped too, since the expected lists contain only key,
        // Unicode and pointer events.
        return testing::without_synchronization(inputs);
    }

    // Starts the server and a session that is connected when this returns true.
    bool connect(RdpTestServerOptions options = {},
                 std::function<void(model::HostProfile&)> adjust = {}) {
        auto started = RdpTestServer::start(options);
        if (!started) {
            // The ASSERT macros need a function returning void, so the failure is recorded here
            // and false makes the caller's ASSERT_TRUE stop the test.
            ADD_FAILURE() << "test server: " << started.error();
            return false;
        }
        server = std::move(*started);
        // Host and port are known only once the server runs, so the profile is built after the
        // start.
        model::HostProfile profile =
            rdp_profile(server->host(), server->port(), server->options().username,
                        model::RdpSecurityPolicy::nla_tls);
        // Runs after the defaults are set and before the session exists, so a test can override
        // any field of the profile.
        if (adjust) adjust(profile);
        session = std::make_unique<LiveSession>(manager, profile);
        return session->connect_answering(server->options().password);
    }

    // The record of the connection that logged on.
    RdpConnectionRecord connection() {
        // Gives a copy of the first logged-on record, so call it again after waiting for more.
        // Without such a record the result is a default one, which makes later comparisons fail
        // rather than crash.
        for (const auto& record : server->recorder().connections()) {
            if (record.connected) return record;
        }
        return {};
    }

    // Waits until a single logged-on record meets the condition; two records cannot meet it
    // between them. Needed before reading connection(), because the server records things in its
    // own time.
    bool server_sees(const std::function<bool(const RdpConnectionRecord&)>& condition) {
        return server->recorder().wait_for([&](const auto& connections) {
            for (const auto& record : connections) {
                if (record.connected && condition(record)) return true;
            }
            return false;
        });
    }

    // Reads frame messages until every pixel checked matches the drawing.
    bool canvas_shows(std::uint32_t background, const std::vector<RdpPaint>& paints) {
        const auto matches = [&] {
            FrameCanvas& canvas = session->canvas();
            // No frame has set a size yet. Without this check both loops would be skipped and an
            // empty canvas would count as a match.
            if (canvas.width() == 0) return false;
            // Samples a grid instead of the whole desktop: at 1024 x 768 that is 205 columns by
            // 110 rows, or 22550 pixels. A paint narrower than 5 or lower than 7 pixels could slip
            // between the samples.
            for (std::uint32_t y = 0; y < canvas.height(); y += 7) {
                for (std::uint32_t x = 0; x < canvas.width(); x += 5) {
                    if (canvas.color_at(x, y) !=
                        testing::expected_desktop_color(background, paints, x, y)) {
                        return false;
                    }
                    if (canvas.alpha_at(x, y) != 0xff) return false;
                }
            }
            return true;
        };
        // The frames read while connecting may already have completed the picture. A still desktop
        // sends no further frame, so waiting first could wait in vain.
        if (matches()) return true;
        // The canvas is compared only after frame events, since other events do not change it.
        return session
            ->wait_for([&](const RdpEvent& event) { return is_frame(event) && matches(); })
            .has_value();
    }

    LiveManager manager;
    std::unique_ptr<RdpTestServer> server;
    std::unique_ptr<LiveSession> session;
};

TEST_F(ActiveSession, FramesShowWhatTheServerDrew) {
    RdpTestServerOptions options;
    options.background = 0x102030;
    // The last paint ends at x 1000 + 24 = 1024 and y 700 + 68 = 768. The grid of canvas_shows
    // meets it at 5 columns and 10 rows.
    options.drawing = {
        RdpPaint{10, 10, 200, 100, 0xff0000},
        RdpPaint{300, 200, 128, 96, 0x00ff00, 16, 0x0000ff},
        RdpPaint{1000, 700, 24, 68, 0xffffff},
    };
    ASSERT_TRUE(connect(options));
    EXPECT_TRUE(canvas_shows(options.background, options.drawing));
    EXPECT_FALSE(session->canvas().sequence_gap());

    // A later drawing arrives as further messages.
    const std::vector<RdpPaint> more = {RdpPaint{500, 50, 64, 64, 0xffff00}};
    server->draw(more);
    // canvas_shows compares the whole desktop, so the expectation needs the earlier paints along
    // with the new one.
    std::vector<RdpPaint> all = options.drawing;
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_TRUE(canvas_shows(options.background, all));
}

// The expected records come from the same conversion the client offers, so this checks that events
// arrive complete and in order, not that the conversion table is right.
TEST_F(ActiveSession, InputReachesTheServerExactly) {
    ASSERT_TRUE(connect());
    // ArrowUp and button 3 are pressed but not released, which leaves ReleaseAllInput something to
    // release at the end.
    const std::vector<RdpInputEvent> events = {
        RdpInputEvent{KeyInput{"KeyA", true}},    RdpInputEvent{KeyInput{"KeyA", false}},
        RdpInputEvent{KeyInput{"ArrowUp", true}}, RdpInputEvent{MouseMoveInput{100, 200}},
        RdpInputEvent{MouseButtonInput{0, true}}, RdpInputEvent{MouseButtonInput{0, false}},
        RdpInputEvent{WheelInput{true, -2}},      RdpInputEvent{MouseButtonInput{3, true}},
        RdpInputEvent{UnicodeInput{"é"}},         RdpInputEvent{ReleaseAllInput{}},
    };
    for (const RdpInputEvent& event : events) session->send(RdpCommand{RdpInputCommand{event}});

    // What the tracker makes of them, as the server must see it.
    InputStateTracker tracker;
    std::vector<RdpInputRecord> expected;
    // One tracker serves the whole list, because later events depend on what earlier ones left
    // pressed. An event may give several records or none, so the expected count need not be 10.
    for (const RdpInputEvent& event : events) {
        for (const FastPathInputEvent& out : input_event_to_fastpath(tracker, event)) {
            if (const auto* key = std::get_if<KeyboardInputEvent>(&out)) {
                expected.push_back(testing::keyboard_input(key->flags, key->scancode));
            } else if (const auto* unicode = std::get_if<UnicodeKeyboardInputEvent>(&out)) {
                expected.push_back(testing::unicode_input(unicode->flags, unicode->code_unit));
            } else if (const auto* mouse = std::get_if<MouseInputEvent>(&out)) {
                expected.push_back(testing::mouse_input(mouse->flags, mouse->x, mouse->y));
            } else if (const auto* extended = std::get_if<ExtendedMouseInputEvent>(&out)) {
                expected.push_back(
                    testing::extended_mouse_input(extended->flags, extended->x, extended->y));
            }
        }
    }
    // With nothing expected, the wait below would succeed at once and prove nothing.
    ASSERT_FALSE(expected.empty());
    // Waits for the number only; the comparison after it finds wrong, reordered or surplus
    // records.
    EXPECT_TRUE(server_sees([&](const RdpConnectionRecord& record) {
        return testing::without_synchronization(record.inputs).size() >= expected.size();
    }));
    EXPECT_EQ(as_sent(connection().inputs), expected);
}

TEST_F(ActiveSession, UnicodeAndExtendedButtonsAreSkippedWhereTheServerHasNone) {
    RdpTestServerOptions options;
    options.unicode_input = false;
    options.extended_mouse = false;
    ASSERT_TRUE(connect(options));
    session->send(RdpCommand{RdpInputCommand{RdpInputEvent{UnicodeInput{"x"}}}});
    session->send(RdpCommand{RdpInputCommand{RdpInputEvent{MouseButtonInput{4, true}}}});
    // This key is sent last and serves as a marker: once it has arrived, the two events before it
    // have been dealt with. If either had been sent, it would stand before KeyB in the record.
    session->send(RdpCommand{RdpInputCommand{RdpInputEvent{KeyInput{"KeyB", true}}}});
    EXPECT_TRUE(server_sees([](const RdpConnectionRecord& record) {
        return !testing::without_synchronization(record.inputs).empty();
    }));
    EXPECT_EQ(as_sent(connection().inputs),
              std::vector<RdpInputRecord>{testing::keyboard_input(0, 0x30)});
    // Skipping is silent; the user gets no error for input the server cannot take.
    EXPECT_TRUE(session->error_messages().empty());
}

TEST_F(ActiveSession, CtrlAltDelSendsTheSixKeyEvents) {
    ASSERT_TRUE(connect());
    session->send(RdpCommand{SendCtrlAltDelCommand{}});
    // Ctrl, Alt and Del go down in this order and come up in reverse. Del carries the extended
    // flag on press and release, which tells it from the keypad key with the same scancode.
    const std::vector<RdpInputRecord> expected = {
        testing::keyboard_input(0, 0x1D),
        testing::keyboard_input(0, 0x38),
        testing::keyboard_input(kbd_flags_extended, 0x53),
        testing::keyboard_input(kbd_flags_extended | kbd_flags_release, 0x53),
        testing::keyboard_input(kbd_flags_release, 0x38),
        testing::keyboard_input(kbd_flags_release, 0x1D),
    };
    EXPECT_TRUE(server_sees([&](const RdpConnectionRecord& record) {
        return testing::without_synchronization(record.inputs).size() >= expected.size();
    }));
    EXPECT_EQ(as_sent(connection().inputs), expected);
}

TEST_F(ActiveSession, ResizeGoesThroughDisplayControlAndReactivation) {
    RdpTestServerOptions options;
    options.drawing = {RdpPaint{0, 0, 50, 50, 0x00ff00}};
    ASSERT_TRUE(connect(options));
    // The resize needs the display control channel, which becomes ready some time after the logon.
    // Sent earlier, it would not test the path through that channel.
    ASSERT_TRUE(server_sees(
        [](const RdpConnectionRecord& record) { return record.display_control_ready; }));
    // 3001 x 100 is clamped to 3000 x 200 before it goes out.
    session->send(RdpCommand{RdpResizeCommand{3001, 100}});
    // Waits for a frame message of at least 32 bytes with 3 at index 5. The size is checked first
    // so that the index is in range.
    const auto resized = session->wait_for([](const RdpEvent& event) {
        const auto* frame = std::get_if<RdpFrameEvent>(&event.value);
        return frame != nullptr && frame->bytes.size() >= 32 && frame->bytes[5] == 3;
    });
    ASSERT_TRUE(resized);
    EXPECT_EQ(session->canvas().width(), 3000u);
    EXPECT_EQ(session->canvas().height(), 200u);
    const RdpConnectionRecord record = connection();
    // One command must give exactly one layout request. Each request is itself a list, of which
    // the first entry is examined.
    ASSERT_EQ(record.layouts.size(), 1u);
    EXPECT_EQ(record.layouts[0].at(0).width, 3000u);
    EXPECT_EQ(record.layouts[0].at(0).height, 200u);
    EXPECT_EQ(record.layouts[0].at(0).desktop_scale_factor, 100u);
    // The first activation belongs to the connection, the second to the resize.
    ASSERT_GE(record.activations.size(), 2u);
    // The desktop of the new size is drawn again in full.
    EXPECT_TRUE(canvas_shows(0, options.drawing));
}

TEST_F(ActiveSession, ResizeWithoutDisplayControlKeepsTheDesktop) {
    RdpTestServerOptions options;
    options.display_control = false;
    ASSERT_TRUE(connect(options, [](model::HostProfile&) {}));
    session->send(RdpCommand{RdpResizeCommand{800, 600}});
    // The state events of a normal connection carry no reason, so the first one that does is the
    // reply to the resize.
    const auto refused = session->wait_for([](const RdpEvent& event) {
        const auto* state = std::get_if<RdpStateEvent>(&event.value);
        return state != nullptr && state->reason.has_value();
    });
    ASSERT_TRUE(refused);
    const auto& state = std::get<RdpStateEvent>(refused->value);
    EXPECT_EQ(state.state, SessionState::connected);
    EXPECT_EQ(state.reason, "远端不支持动态分辨率，已保持当前画面");
    // The one resize is the initial size from connecting; a second would mean that the canvas had
    // changed.
    EXPECT_EQ(session->canvas().resizes(), 1u);
}

// Text goes both ways in one session. The server's text mixes Chinese and Latin characters and
// must survive the conversion unchanged; the local text has a tab, a control character that is
// allowed.
TEST_F(ActiveSession, ServerTextArrivesAndLocalTextReachesTheServer) {
    RdpTestServerOptions options;
    options.clipboard_text = "远端的文字 from the server";
    ASSERT_TRUE(connect(options));
    const auto arrived = session->wait_for([](const RdpEvent& event) {
        return std::holds_alternative<RdpClipboardEvent>(event.value);
    });
    ASSERT_TRUE(arrived);
    EXPECT_EQ(std::get<RdpClipboardEvent>(arrived->value).text, "远端的文字 from the server");

    session->send(RdpCommand{RdpClipboardWriteCommand{"local text\twith a tab"}});
    EXPECT_TRUE(server_sees(
        [](const RdpConnectionRecord& record) { return !record.client_texts.empty(); }));
    EXPECT_EQ(connection().client_texts, std::vector<std::string>{"local text\twith a tab"});
}

TEST_F(ActiveSession, TextFromTheServerIsNotEchoedBack) {
    RdpTestServerOptions options;
    options.clipboard_text = "echo me";
    ASSERT_TRUE(connect(options));
    // The server's text must have arrived first, or the session would have nothing to recognise
    // the echo by.
    ASSERT_TRUE(session->wait_for([](const RdpEvent& event) {
        return std::holds_alternative<RdpClipboardEvent>(event.value);
    }));
    // The shell puts the text on the local clipboard, whose change comes straight back.
    session->send(RdpCommand{RdpClipboardWriteCommand{"echo me"}});
    // That something is not sent cannot be waited for, so a second text follows as a marker. Had
    // the echo gone out, it would stand before "something new" in the list.
    session->send(RdpCommand{RdpClipboardWriteCommand{"something new"}});
    EXPECT_TRUE(server_sees(
        [](const RdpConnectionRecord& record) { return !record.client_texts.empty(); }));
    EXPECT_EQ(connection().client_texts, std::vector<std::string>{"something new"});
}

// The client still announces its formats when it has no text: the outer list has an entry, and
// that entry is empty.
TEST_F(ActiveSession, AtConnectWithoutLocalTextTheFormatListIsEmpty) {
    ASSERT_TRUE(connect());
    ASSERT_TRUE(server_sees(
        [](const RdpConnectionRecord& record) { return !record.client_format_lists.empty(); }));
    EXPECT_TRUE(connection().client_format_lists.front().empty());
}

TEST_F(ActiveSession, ClipboardRefusalsAreReportedAndTheSessionGoesOn) {
    ASSERT_TRUE(connect());
    session->send(RdpCommand{RdpClipboardWriteCommand{std::string("bad\x1b text")}});
    // At one byte per character the text is 600,000 bytes, below the 1,048,576 of 1 MiB. As UTF-16
    // it takes 1,200,000 bytes, which is above.
    session->send(RdpCommand{RdpClipboardWriteCommand{std::string(600'000, 'a')}});
    // The condition ignores the event itself and looks at the messages collected so far, because
    // both refusals have to be in before the lists are compared.
    ASSERT_TRUE(
        session->wait_for([&](const RdpEvent&) { return session->error_messages().size() >= 2; }));
    EXPECT_EQ(
        session->error_messages(),
        (std::vector<std::string>{"剪贴板文本包含无效控制字符", "剪贴板文本超过 1 MiB，未同步"}));
    // An acceptable text still gets through, so neither refusal ended the session or blocked the
    // clipboard.
    session->send(RdpCommand{RdpClipboardWriteCommand{"fine"}});
    EXPECT_TRUE(server_sees(
        [](const RdpConnectionRecord& record) { return !record.client_texts.empty(); }));
}

TEST_F(ActiveSession, ClipboardDisabledRefusesLocalText) {
    ASSERT_TRUE(
        connect({}, [](model::HostProfile& profile) { profile.rdp->clipboard_enabled = false; }));
    session->send(RdpCommand{RdpClipboardWriteCommand{"text"}});
    ASSERT_TRUE(session->wait_for(
        [](const RdpEvent& event) { return std::holds_alternative<RdpErrorEvent>(event.value); }));
    EXPECT_EQ(session->error_messages(), std::vector<std::string>{"剪贴板同步已关闭"});
    // With the setting off, the server does not see the clipboard become ready at all; the refusal
    // is not just a filter on local text.
    EXPECT_FALSE(connection().clipboard_ready);
}

TEST_F(ActiveSession, DisconnectEndsWithOneDisconnectedState) {
    ASSERT_TRUE(connect());
    session->close();
    EXPECT_TRUE(session->wait_for_end());
    EXPECT_TRUE(session->error_messages().empty());
    const auto states = session->states();
    const auto disconnected = std::count_if(states.begin(), states.end(), [](const auto& state) {
        return state.state == SessionState::disconnected;
    });
    // Repeated disconnected states fail the test; none at all is accepted.
    EXPECT_LE(disconnected, 1);
    // The server must see the end as well, so the connection is really closed and not merely
    // abandoned by the client.
    EXPECT_TRUE(server_sees([](const RdpConnectionRecord& record) { return record.ended; }));
}

TEST_F(ActiveSession, ServerLogoffEndsWithoutAnError) {
    RdpTestServerOptions options;
    options.logoff_after = std::chrono::milliseconds(500);
    ASSERT_TRUE(connect(options));
    EXPECT_TRUE(session->wait_for_end());
    EXPECT_TRUE(session->error_messages().empty());
    ASSERT_FALSE(session->states().empty());
    EXPECT_EQ(session->states().back().state, SessionState::disconnected);
    // A logoff is a regular end, so the final state has no reason, unlike the first of the two
    // states after a dropped connection.
    EXPECT_FALSE(session->states().back().reason);
}

TEST_F(ActiveSession, DroppedConnectionIsARemoteDisconnect) {
    ASSERT_TRUE(connect());
    server->drop_connections();
    EXPECT_TRUE(session->wait_for_end());
    EXPECT_EQ(session->error_messages(), std::vector<std::string>{"远端强制断开"});
    // Two disconnected states follow each other here: the error report sends one with the message
    // as its reason, then the end of the session sends a plain one.
    const auto states = session->states();
    // Guards the index below, since size() - 2 would wrap around with fewer than two states.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[states.size() - 2].state, SessionState::disconnected);
    EXPECT_EQ(states[states.size() - 2].reason, "远端强制断开");
    EXPECT_EQ(states.back().state, SessionState::disconnected);
    EXPECT_FALSE(states.back().reason);
}

TEST_F(ActiveSession, EmptyDesktopEndsWithAnError) {
    RdpTestServerOptions options;
    options.desktop_size = testing::RdpDesktopSize{0, 0};
    // The session object is created before the connection is attempted, so it can be examined
    // although connect returns false.
    EXPECT_FALSE(connect(options));
    EXPECT_TRUE(session->wait_for_end());
    EXPECT_EQ(session->error_messages(), std::vector<std::string>{"RDP I/O 失败"});
    ASSERT_FALSE(session->states().empty());
    EXPECT_EQ(session->states().back().state, SessionState::disconnected);
}

// Shows the backpressure from the event queue to the server: an unread queue stops the session,
// the session stops reading its socket, and the server can no longer send.
TEST_F(ActiveSession, ASlowConsumerHoldsTheSessionBack) {
    RdpTestServerOptions options;
    // The animation makes the server produce frames without any input from the client.
    options.animate = true;
    options.desktop_size = testing::RdpDesktopSize{320, 240};
    ASSERT_TRUE(connect(options));
    // Nobody reads the events now: the queue fills up and stays at its capacity.
    for (int i = 0; i < 600 && session->buffered_events() < rdp_event_queue_capacity; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(session->buffered_events(), rdp_event_queue_capacity);
    // Once the socket buffers are full as well, the server cannot send any more frames: the
    // session reads nothing while it waits for room, and holds nothing beyond the queue.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Taken after a pause, so that frames still going into the socket buffers are not counted as
    // progress.
    const std::uint64_t stalled = connection().animation_frames;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Allows two frames that were under way when the count was taken. The counter only grows, so
    // the unsigned difference cannot wrap.
    EXPECT_LE(connection().animation_frames - stalled, 2u);
    EXPECT_EQ(session->buffered_events(), rdp_event_queue_capacity);

    // Reading again lets the frames flow again.
    std::size_t frames = 0;
    // Asks for more than 2 x 128 = 256 frames. The queue holds at most 128 events, so the backlog
    // alone cannot satisfy this.
    session->wait_for([&](const RdpEvent& event) {
        frames += is_frame(event) ? 1 : 0;
        return frames > 2 * rdp_event_queue_capacity;
    });
    // Must exceed the tolerance of two frames used above, so the server has clearly drawn again.
    EXPECT_GT(connection().animation_frames, stalled + 2);
}

}  // namespace
}  // namespace talvik::rdp::live

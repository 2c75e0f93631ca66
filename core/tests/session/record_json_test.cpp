/*
 * Pins the exact JSON text of session states, prompt kinds, prompts, events and output bytes, and
 * the wording of the errors for a bad prompt kind argument. The tables compare whole strings, so
 * key order, nulls and punctuation all count. Prompts come from factory functions and are given
 * their id by hand; the event test then wraps the prompt serializer's own output, so it relies on
 * the prompt tests for that part. Arguments go the other way: parsed() turns text into a JSON
 * value, which read_prompt_kind_argument turns into a kind or an error. The tests share no state.
 */
#include "session/record_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_value.hpp"

namespace talvik::session {
namespace {

TEST(SessionStateJson, StatesAreWrittenAsStrings) {
    struct Case {
        SessionState state;
        std::string_view json;
    };
    const Case cases[] = {
        {SessionState::connecting, "connecting"},
        {SessionState::authenticating, "authenticating"},
        {SessionState::connected, "connected"},
        {SessionState::disconnected, "disconnected"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session_state_name(c.state), c.json);
    }
}

TEST(PromptKindJson, NamesAndParsingAgree) {
    struct Case {
        PromptKind kind;
        std::string_view json;
    };
    const Case cases[] = {
        {PromptKind::host_key, "host_key"},
        {PromptKind::password, "password"},
        {PromptKind::passphrase, "passphrase"},
        {PromptKind::keyboard_interactive, "keyboard_interactive"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prompt_kind_name(c.kind), c.json);
        // Parsing the name just checked ties the two directions together: a name changed in the
        // writer alone or in the parser alone fails here.
        EXPECT_EQ(parse_prompt_kind(c.json), c.kind);
    }
    // Near misses: the match is exact, with no case folding, no trimming of the trailing space, no
    // hyphen for the underscore and no accepting of a prefix. An unknown name gives nullopt rather
    // than a default kind.
    for (std::string_view text : {"", "Password", "host-key", "password ", "keyboard"}) {
        EXPECT_EQ(parse_prompt_kind(text), std::nullopt) << text;
    }
}

TEST(SessionPromptJson, EveryUseWritesAllTwelveKeysInOrder) {
    // One algorithm argument fills both key_type and new_algorithm, and one fingerprint fills both
    // fingerprint_sha256 and new_fingerprint_sha256. The old values and the line number stay null,
    // as there is no earlier key to name.
    SessionPrompt first_seen = first_seen_host_key_prompt(
        "srv1", 22, "ssh-ed25519", "SHA256:abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJK");
    first_seen.prompt_id = "prompt-1";
    // No id is set on this notice, and the expected text shows it as an empty string, not null.
    // Its fingerprint_sha256 is null although key_type repeats the offered algorithm; the two
    // fingerprints appear just under their old and new keys.
    const SessionPrompt changed = changed_host_key_notice("10.0.0.5", 2222,
                                                          {.offered_algorithm = "ssh-ed25519",
                                                           .line_number = 7,
                                                           .old_algorithm = "ecdsa-sha2-nistp256",
                                                           .old_fingerprint_sha256 = "SHA256:old",
                                                           .new_fingerprint_sha256 = "SHA256:new"});
    SessionPrompt password = secret_prompt(PromptKind::password, "请输入密码", "srv1", 65535);
    password.prompt_id = "prompt-12";

    struct Case {
        // The table points at the prompts above instead of copying them, so they have to be
        // declared before it and outlive the loop.
        const SessionPrompt* prompt;
        std::string_view json;
    };
    const Case cases[] = {
        {&first_seen,
         R"({"prompt_id":"prompt-1","kind":"host_key","text":"确认首次连接的主机指纹",)"
         R"("host":"srv1","port":22,"key_type":"ssh-ed25519",)"
         R"("fingerprint_sha256":"SHA256:abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJK",)"
         R"("line_number":null,"old_algorithm":null,"new_algorithm":"ssh-ed25519",)"
         R"("old_fingerprint_sha256":null,)"
         R"("new_fingerprint_sha256":"SHA256:abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJK"})"},
        {&changed,
         R"({"prompt_id":"","kind":"host_key","text":"主机指纹已变化，连接已硬阻断",)"
         R"("host":"10.0.0.5","port":2222,"key_type":"ssh-ed25519","fingerprint_sha256":null,)"
         R"("line_number":7,"old_algorithm":"ecdsa-sha2-nistp256",)"
         R"("new_algorithm":"ssh-ed25519","old_fingerprint_sha256":"SHA256:old",)"
         R"("new_fingerprint_sha256":"SHA256:new"})"},
        {&password,
         R"({"prompt_id":"prompt-12","kind":"password","text":"请输入密码","host":"srv1",)"
         R"("port":65535,"key_type":null,"fingerprint_sha256":null,"line_number":null,)"
         R"("old_algorithm":null,"new_algorithm":null,"old_fingerprint_sha256":null,)"
         R"("new_fingerprint_sha256":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serialize_session_prompt_json(*c.prompt), c.json);
    }
}

TEST(SessionPromptJson, LineNumberKeepsItsFullWidth) {
    SessionPrompt prompt = secret_prompt(PromptKind::host_key, "t", "h", 22);
    // This is 2^64 - 1. Passing through a double would round it up to 18446744073709551616, and a
    // signed 64-bit integer would turn it into -1, so the test fails if the serializer narrows the
    // number on the way.
    prompt.line_number = 18446744073709551615u;
    // The comma inside the searched text marks the end of the number, so extra digits or a decimal
    // part would not match.
    EXPECT_NE(serialize_session_prompt_json(prompt).find(R"("line_number":18446744073709551615,)"),
              std::string::npos);
}

TEST(SessionPromptJson, TextsAreEscapedAndBadUtf8DoesNotFail) {
    // A keyboard-interactive question comes from the server and may hold anything.
    SessionPrompt prompt =
        secret_prompt(PromptKind::keyboard_interactive, "say \"hi\"\\\n\x01 \xff!", "h", 1);
    const std::string json = serialize_session_prompt_json(prompt);
    EXPECT_NE(json.find(R"("text":"say \"hi\"\\\n\u0001 )"
                        "\xEF\xBF\xBD"
                        R"(!")"),
              std::string::npos)
        << json;
}

TEST(SessionEventJson, EventsBecomeTheirInterfaceEvents) {
    SessionPrompt first_seen = first_seen_host_key_prompt("h", 22, "ssh-rsa", "SHA256:x");
    first_seen.prompt_id = "prompt-1";
    // This prompt has the same kind as first_seen, host_key, yet must go out under a different
    // event name. The passphrase prompt below covers the third name.
    const SessionPrompt changed = changed_host_key_notice("h", 22,
                                                          {.offered_algorithm = "ssh-ed25519",
                                                           .line_number = 3,
                                                           .old_algorithm = "ssh-ed25519",
                                                           .old_fingerprint_sha256 = "SHA256:o",
                                                           .new_fingerprint_sha256 = "SHA256:n"});
    SessionPrompt passphrase = secret_prompt(PromptKind::passphrase, "口令", "h", 22);
    passphrase.prompt_id = "prompt-2";

    struct Case {
        SessionEvent event;
        std::string_view name;
        std::string payload;
    };
    // Opens the object and ends in a comma, so a case adds its own keys and the closing brace. The
    // payloads are std::string because they are joined at run time, while the names can stay views
    // of literals.
    const std::string ids = R"({"tab_id":"tab-3","session_id":"session-9",)";
    const Case cases[] = {
        {{SessionEvent::State{SessionState::connecting, std::nullopt}},
         "session:state",
         ids + R"("state":"connecting","reason":null})"},
        {{SessionEvent::State{SessionState::disconnected, "cancelled"}},
         "session:state",
         ids + R"("state":"disconnected","reason":"cancelled"})"},
        {{SessionEvent::Error{"会话通道已关闭"}},
         "session:error",
         ids + R"("message":"会话通道已关闭"})"},
        {{SessionEvent::Prompt{first_seen}},
         "session:host-key-prompt",
         ids + R"("prompt":)" + serialize_session_prompt_json(first_seen) + "}"},
        {{SessionEvent::Prompt{changed}},
         "session:host-key-changed",
         ids + R"("prompt":)" + serialize_session_prompt_json(changed) + "}"},
        {{SessionEvent::Prompt{passphrase}},
         "session:auth-prompt",
         ids + R"("prompt":)" + serialize_session_prompt_json(passphrase) + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = interface_event(c.event, "tab-3", "session-9");
        // ASSERT rather than EXPECT: the lines below dereference the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->name, c.name);
        EXPECT_EQ(dump_compact(event->payload), c.payload);
    }
}

TEST(SessionEventJson, OutputIsAChannelMessageNotAnEvent) {
    // The values cover one, two and three digits and both ends of the byte range, so a change of
    // width at 9/10 or 99/100, or a signed reading of 255 as -1, would show.
    const std::vector<std::uint8_t> bytes{0, 9, 10, 99, 100, 255};
    EXPECT_FALSE(interface_event({SessionEvent::Output{bytes}}, "t", "s").has_value());
    EXPECT_EQ(output_channel_message(bytes), "[0,9,10,99,100,255]");
    EXPECT_EQ(output_channel_message({}), "[]");
}

// Builds the argument value as the command surface hands it over.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. Bad text therefore fails the test and still yields a default
    // value.
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value();
}

TEST(PromptKindArgument, ReadsKindsNullAndUnitVariantObjects) {
    struct Case {
        std::string_view json;
        std::optional<PromptKind> kind;
    };
    // The reader's result has two layers: null is a success that holds no kind, which differs from
    // a refusal. The object form names the kind as its single key, with null as the value.
    const Case cases[] = {
        {R"("host_key")", PromptKind::host_key},
        {R"("password")", PromptKind::password},
        {R"("passphrase")", PromptKind::passphrase},
        {R"("keyboard_interactive")", PromptKind::keyboard_interactive},
        {"null", std::nullopt},
        {R"({"passphrase":null})", PromptKind::passphrase},
        {R"({"host_key":null})", PromptKind::host_key},
    };
    for (const auto& c : cases) {
        const auto kind = read_prompt_kind_argument(parsed(c.json));
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // touched on a result that holds a value.
        ASSERT_TRUE(kind.has_value()) << c.json << ": " << kind.error().message;
        EXPECT_EQ(*kind, c.kind) << c.json;
    }
}

TEST(PromptKindArgument, RefusesEverythingElse) {
    struct Case {
        std::string_view json;
        std::string_view message;
    };
    // Two cases show what is checked first. An object with two valid names is refused for its
    // number of keys, and a known name with a value other than null is refused for that value's
    // type. An empty name still gets its pair of backquotes in the message.
    const Case cases[] = {
        {R"("Password")",
         "unknown variant `Password`, expected one of `host_key`, `password`, `passphrase`, "
         "`keyboard_interactive`"},
        {R"("")",
         "unknown variant ``, expected one of `host_key`, `password`, `passphrase`, "
         "`keyboard_interactive`"},
        {R"({"otp":null})",
         "unknown variant `otp`, expected one of `host_key`, `password`, `passphrase`, "
         "`keyboard_interactive`"},
        {R"({"password":true})", "invalid type: boolean `true`, expected unit variant"},
        {R"({"password":null,"passphrase":null})",
         "invalid value: map, expected map with a single key"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"1", "invalid type: integer `1`, expected string or map"},
        {"[]", "invalid type: array, expected string or map"},
    };
    for (const auto& c : cases) {
        const auto kind = read_prompt_kind_argument(parsed(c.json));
        ASSERT_FALSE(kind.has_value()) << c.json;
        EXPECT_EQ(kind.error().message, c.message) << c.json;
    }
}

}  // namespace
}  // namespace talvik::session

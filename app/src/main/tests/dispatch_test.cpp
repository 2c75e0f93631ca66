// The command table: exact names, the argument-error texts, and the missing-state text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shell_test_support.hpp"

namespace talvik::shell::testing {
namespace {

// Sends command names with JSON bodies through the dispatcher and compares the answer or error
// text that comes back. Each test builds its own Fixture, so no session, file or secret is carried
// from one test to the next. A call passes the name lookup, then the argument readers, then the
// handler's own checks, and the error text shows at which of these it stopped. The bodies are
// therefore chosen to be valid up to the stage under test, because an earlier failure would hide
// the later one.
TEST(CommandTable, NamesAreMatchedExactly) {
    EXPECT_TRUE(is_command("list_hosts"));
    EXPECT_TRUE(is_command("rdp_launch_mstsc"));
    EXPECT_TRUE(is_command("update_settings"));
    // Neither case nor blanks are normalised: one capital letter or one trailing space makes a
    // different name.
    EXPECT_FALSE(is_command("List_hosts"));
    EXPECT_FALSE(is_command("list_hosts "));
    EXPECT_FALSE(is_command("clipboard:read_text"));
    EXPECT_FALSE(is_command(""));
    Fixture fx;
    auto state = fx.make_state();
    auto unknown = fx.call(state, "Update_settings", R"({"settings":{}})");
    ASSERT_FALSE(unknown);
    // The error repeats the name as it was sent, capital letter included.
    EXPECT_EQ(unknown.error(), "Command Update_settings not found");
}

// One row of the table below. The pointers refer to string literals, which live as long as the
// program, so a row owns nothing.
struct ArgCase {
    const char* command;
    const char* body;
    const char* error;
};

// No session exists in this state, so a row whose arguments were accepted would end in a lookup
// error instead. Getting the argument text shows that arguments are read before the handler looks
// anything up.
TEST(CommandTable, ArgumentErrorsNameTheKeyAndTheCommand) {
    // A wrong kind of number and a number out of range give different texts. For u32, -1 and 1.5
    // are an "invalid type", while 4294967296, one more than the largest u32, is an "invalid
    // value". The same edge is tried with 65536 for u16 and with 256 for u8, the latter inside an
    // array.
    const ArgCase cases[] = {
        {"delete_host", "{}",
         "invalid args `id` for command `delete_host`: command delete_host missing required key "
         "id"},
        {"delete_host", R"({"id":5})",
         "invalid args `id` for command `delete_host`: invalid type: integer `5`, expected a "
         "string"},
        {"session_resize", R"({"sessionId":"s","cols":-1,"rows":1})",
         "invalid args `cols` for command `session_resize`: invalid type: integer `-1`, expected "
         "u32"},
        {"session_resize", R"({"sessionId":"s","cols":1.5,"rows":1})",
         "invalid args `cols` for command `session_resize`: invalid type: number `1.5`, expected "
         "u32"},
        {"session_resize", R"({"sessionId":"s","cols":4294967296,"rows":1})",
         "invalid args `cols` for command `session_resize`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"rdp_resize", R"({"sessionId":"s","width":65536,"height":1})",
         "invalid args `width` for command `rdp_resize`: invalid value: integer `65536`, expected "
         "u16"},
        {"session_write", R"({"sessionId":"s","data":[1,256]})",
         "invalid args `data` for command `session_write`: invalid value: integer `256`, expected "
         "u8"},
        {"session_respond_auth", R"({"sessionId":"s","promptId":"p","secret":"x"})",
         "invalid args `remember` for command `session_respond_auth`: command session_respond_auth "
         "missing required key remember"},
        // The first failing argument in table order is the one reported.
        {"session_respond_host_key", R"({"accept":"yes"})",
         "invalid args `sessionId` for command `session_respond_host_key`: command "
         "session_respond_host_key missing required key sessionId"},
        {"preview_ssh_config_import", R"({"path":false})",
         "invalid args `path` for command `preview_ssh_config_import`: invalid type: boolean "
         "`false`, expected a string"},
    };
    Fixture fx;
    auto state = fx.make_state();
    for (const auto& c : cases) {
        auto outcome = fx.call(state, c.command, c.body);
        // This has to be an ASSERT: error() may be read only from a failed outcome, so the test
        // must stop here if a row succeeds.
        ASSERT_FALSE(outcome) << c.command << " " << c.body;
        EXPECT_EQ(outcome.error(), c.error) << c.body;
    }
}

TEST(CommandTable, RecordReadersExplainWhatIsWrong) {
    Fixture fx;
    auto state = fx.make_state();
    auto outcome = fx.call(state, "upsert_host", R"({"profile":{"id":"x"}})");
    ASSERT_FALSE(outcome);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with". The rest of the text comes from the record reader and is left open here.
    EXPECT_EQ(outcome.error().rfind("invalid args `profile` for command `upsert_host`: ", 0), 0u)
        << outcome.error();
    // The other four arguments are well formed, so the failure can only come from `kind`.
    auto kind =
        fx.call(state, "session_respond_auth",
                R"({"sessionId":"s","promptId":"p","secret":"x","remember":false,"kind":"pin"})");
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().rfind("invalid args `kind` for command `session_respond_auth`: ", 0), 0u)
        << kind.error();
}

TEST(CommandTable, BytesBodyIsRefusedForAnyKey) {
    Fixture fx;
    auto state = fx.make_state();
    // The last argument marks the body as a bytes payload. The same "{}" without it gives "missing
    // required key id", so the flag alone changes the text.
    auto outcome = fx.call(state, "delete_host", "{}", true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "invalid args `id` for command `delete_host`: command delete_host expected a value "
              "for key id but the IPC call used a bytes payload");
    // A command without arguments does not look at the body.
    EXPECT_TRUE(fx.call(state, "list_hosts", "{}", true));
}

TEST(CommandTable, OptionalArgumentsMayBeNullOrMissing) {
    Fixture fx;
    auto state = fx.make_state();
    // The default file is looked up under HOME: point it at an empty folder.
    ::setenv("HOME", fx.folder.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
    // With the default file absent both read the same missing file and fail the same way.
    auto null_path = fx.call(state, "preview_ssh_config_import", R"({"path":null})");
    auto no_path = fx.call(state, "preview_ssh_config_import", "{}");
    // Comparing has_value() first makes both error() reads below valid once one of the two calls
    // is known to have failed.
    ASSERT_EQ(null_path.has_value(), no_path.has_value());
    ASSERT_FALSE(null_path);
    EXPECT_EQ(null_path.error(), no_path.error());
    // An empty path counts as given: it names no file at all.
    auto empty_path = fx.call(state, "preview_ssh_config_import", R"({"path":""})");
    ASSERT_FALSE(empty_path);
    // The file now appears where the default lookup goes. The same null path that failed above
    // must succeed, with the same state, which shows that the file is read at each call.
    std::filesystem::create_directories(fx.folder / ".ssh");
    std::ofstream(fx.folder / ".ssh" / "config") << "Host a\n  HostName a.example\n";
    auto found = fx.call(state, "preview_ssh_config_import", R"({"path":null})");
    // The streamed error() is evaluated only if the assertion fails, so it is not read from a
    // successful outcome.
    ASSERT_TRUE(found) << found.error();
    EXPECT_NE(found->find("a.example"), std::string::npos);
}

TEST(CommandTable, StateMustBeManaged) {
    Fixture fx;
    // The context is filled by hand because the state provider itself has to be replaced.
    CallContext call;
    call.args.command = "list_hosts";
    // The provider yields a null pointer. The dispatcher has to answer with an error text before a
    // handler uses the state.
    call.state = [] { return std::shared_ptr<AppState>(); };
    auto outcome = run_on(fx.pool, run_command(std::move(call)));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), state_not_managed_text("list_hosts"));
    // The opening is also spelled out here, so that a changed wording in state_not_managed_text
    // cannot pass merely because both sides of the comparison above changed together.
    EXPECT_EQ(outcome.error().rfind("state not managed for field `state` on command `list_hosts`. "
                                    "You must call ",
                                    0),
              0u);
}

TEST(CommandTable, UnknownSessionsAreReportedPerProtocol) {
    Fixture fx;
    auto state = fx.make_state();
    // The values sit on the edges of what the readers accept: an empty byte list, zero columns,
    // 4294967295 rows (the largest u32) and a null kind. They must pass the readers, or the lookup
    // would not be reached.
    const std::pair<const char*, const char*> ssh[] = {
        {"session_write", R"({"sessionId":"session-1","data":[]})"},
        {"session_resize", R"({"sessionId":"session-1","cols":0,"rows":4294967295})"},
        {"session_respond_host_key", R"({"sessionId":"session-1","promptId":"p","accept":true})"},
        {"session_respond_auth",
         R"({"sessionId":"session-1","promptId":"p","secret":"","remember":true,"kind":null})"},
    };
    for (auto [command, body] : ssh) {
        auto outcome = fx.call(state, command, body);
        ASSERT_FALSE(outcome) << command;
        EXPECT_EQ(outcome.error(), "session not found") << command;
    }
    // The RDP commands give their own text for a missing session. Here 65535 is the largest u16,
    // and zero is accepted as a width.
    const std::pair<const char*, const char*> rdp[] = {
        {"rdp_input", R"({"sessionId":"session-1","event":{"kind":"release_all"}})"},
        {"rdp_resize", R"({"sessionId":"x","width":0,"height":65535})"},
        {"rdp_clipboard_write", R"({"sessionId":"x","text":"t"})"},
        {"rdp_send_cad", R"({"sessionId":"x"})"},
        {"rdp_respond_cert", R"({"sessionId":"x","accept":false})"},
        {"rdp_respond_auth", R"({"sessionId":"x","secret":"s","remember":false})"},
    };
    for (auto [command, body] : rdp) {
        auto outcome = fx.call(state, command, body);
        ASSERT_FALSE(outcome) << command;
        EXPECT_EQ(outcome.error(), "RDP 会话不存在") << command;
    }
    // Disconnecting is the exception: an unknown id counts as success and answers null, so closing
    // a session twice does no harm.
    EXPECT_EQ(*fx.call(state, "session_disconnect", R"({"sessionId":"session-9"})"), "null");
    EXPECT_EQ(*fx.call(state, "rdp_disconnect", R"({"sessionId":"rdp-x-1"})"), "null");
}

TEST(CommandTable, ConnectWithAnInvalidProfileStartsNothing) {
    Fixture fx;
    auto state = fx.make_state();
    // Only the empty name is wrong. The record still has the right shape, so it passes the
    // argument reader and is refused by the handler's validation, which is why the errors below
    // lack the "invalid args" prefix.
    const std::string bad_profile =
        R"({"schema_version":1,"id":"a","name":"","host":"h","port":22,"username":"u","group":"",)"
        R"("notes":"","auth":{"kind":"auto"},"keepalive_secs":30,"protocol":"ssh","rdp":null})";
    auto ssh = fx.call(state, "session_connect",
                       R"({"request":{"profile":)" + bad_profile + R"(,"tab_id":"t"}})");
    ASSERT_FALSE(ssh);
    EXPECT_EQ(ssh.error(), "authentication failed");
    auto rdp = fx.call(state, "rdp_connect",
                       R"({"request":{"profile":)" + bad_profile + R"(,"tab_id":"t"}})");
    ASSERT_FALSE(rdp);
    EXPECT_EQ(rdp.error(), "RDP 主机配置无效");
}

TEST(CommandTable, LaunchMstscChecksTheProfileFirst) {
    Fixture fx;
    auto state = fx.make_state();
    // A valid profile, but for SSH and with a null rdp part, so it fails before the hand-over is
    // tried.
    const std::string ssh_profile =
        R"({"schema_version":1,"id":"a","name":"n","host":"h","port":22,"username":"u","group":"",)"
        R"("notes":"","auth":{"kind":"auto"},"keepalive_secs":30,"protocol":"ssh","rdp":null})";
    auto ssh = fx.call(state, "rdp_launch_mstsc", R"({"profile":)" + ssh_profile + "}");
    ASSERT_FALSE(ssh);
    EXPECT_EQ(ssh.error(), "RDP 配置缺失");
    const std::string rdp_profile =
        R"({"schema_version":1,"id":"r","name":"n","host":"h","port":3389,"username":"u","group":"",)"
        R"("notes":"","auth":{"kind":"password","save_to_keyring":false},"keepalive_secs":30,)"
        R"("protocol":"rdp","rdp":{"domain":null,"width":null,"height":null,)"
        R"("adaptive_resolution":false,"scale_percent":100,"clipboard_enabled":true,"security":"nla_tls"}})";
    // This profile is complete, so the call gets as far as the hand-over. The different error text
    // is what tells the two stages apart.
    auto launched = fx.call(state, "rdp_launch_mstsc", R"({"profile":)" + rdp_profile + "}");
    ASSERT_FALSE(launched) << *launched;
    // The fixture's hand-over finds no client.
    EXPECT_EQ(launched.error(), "系统 mstsc 不可用");
}

}  // namespace
}  // namespace talvik::shell::testing

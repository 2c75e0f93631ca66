/*
 * Pins the number and the English and user-facing texts of the session error kinds. One table,
 * kind_cases, drives the first two tests: they check the fixed texts by kind, then the same texts
 * through a SessionError built from the kind alone. The later tests cover errors that carry
 * something: SSH and I/O details stay out of both texts, while a known_hosts text is appended to
 * its fixed prefix in both. The last test covers a value outside the list.
 */
#include "session/session_error.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <system_error>

#include "known_hosts/known_hosts.hpp"

namespace talvik::session {
namespace {

// One expected row for a kind. The number is written out instead of taken from the enum, so
// reordering the enum or inserting a kind in the middle fails the test.
struct KindCase {
    SessionErrorKind kind;
    int number;
    std::string_view english;
    std::string_view user;
    std::size_t user_bytes;  // the message's length in UTF-8 bytes
};

// For KnownHosts the texts are the fixed parts that precede the carried text.
constexpr KindCase kind_cases[] = {
    {SessionErrorKind::Ssh, 0, "SSH error", "SSH 连接失败，请检查网络、端口或服务端状态", 61},
    {SessionErrorKind::Io, 1, "I/O error", "本地文件读取失败", 24},
    {SessionErrorKind::PromptCancelled, 2, "prompt cancelled or timed out",
     "已取消认证或等待输入超时", 36},
    {SessionErrorKind::HostKeyRejected, 3, "host key rejected", "主机指纹校验未通过或已被拒绝", 42},
    {SessionErrorKind::RsaSha2Unavailable, 4, "RSA-SHA2 is unavailable",
     "服务器不支持 RSA-SHA2 公钥认证算法（已拒绝回退不安全的 ssh-rsa）", 87},
    {SessionErrorKind::AuthenticationFailed, 5, "authentication failed",
     "认证失败，请检查认证方式与主机配置", 51},
    {SessionErrorKind::AgentUnavailable, 6, "agent unavailable",
     "未检测到运行中的 SSH Agent（Windows 请确认 ssh-agent 服务已启动并执行 ssh-add）", 100},
    {SessionErrorKind::AgentEmpty, 7, "agent has no identities",
     "SSH Agent 中未加载任何密钥（请先执行 ssh-add 添加私钥）", 73},
    {SessionErrorKind::AgentRejected, 8, "agent key rejected",
     "SSH Agent 中的密钥未被服务器接受，请检查远端 ~/.ssh/authorized_keys", 84},
    {SessionErrorKind::PrivateKeyNotFound, 9, "private key file not found",
     "未找到指定私钥文件，请检查路径配置", 51},
    {SessionErrorKind::PrivateKeyInsecurePermissions, 10, "private key permissions are too broad",
     "私钥文件权限过于宽松（需禁止同组与其他用户写入），已拒绝加载", 90},
    {SessionErrorKind::PrivateKeyPassphraseFailed, 11,
     "private key passphrase failed or unsupported format", "私钥口令不正确或私钥格式不受支持", 48},
    {SessionErrorKind::PublicKeyRejected, 12, "public key rejected",
     "SSH Agent 与本机默认私钥均未被服务器接受，请检查远端 ~/.ssh/authorized_keys", 96},
    {SessionErrorKind::PasswordRejected, 13, "password or interactive authentication rejected",
     "密码或交互式验证未通过，请核对用户名与密码", 63},
    {SessionErrorKind::PublicKeyRequiredNoLocalKeys, 14,
     "server only supports publickey authentication and no local keys were found",
     "服务器仅支持公钥认证，但未检测到可用的 SSH Agent 或默认私钥", 83},
    {SessionErrorKind::AuthMethodsExhausted, 15,
     "all available authentication methods were exhausted",
     "服务器未接受当前可用的认证方式，请检查账号与认证配置", 78},
    {SessionErrorKind::CommandClosed, 16, "session command channel closed", "会话通道已关闭", 21},
    {SessionErrorKind::KnownHosts, 17, "known_hosts error: ", "主机指纹记录异常：", 27},
};

TEST(SessionErrorTexts, EveryKindHasItsNumberAndFixedTexts) {
    // A kind added to the enum and its count without a row here stops the test at this point.
    ASSERT_EQ(std::size(kind_cases), session_error_kind_count);
    std::set<int> numbers;
    for (const auto& c : kind_cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(static_cast<int>(c.kind), c.number);
        numbers.insert(c.number);
        // Checks the table against itself: the length was entered separately, so a slip in a
        // literal or a source file read in another encoding shows up. For example, the seven
        // characters of the CommandClosed message take three bytes each, giving 21.
        EXPECT_EQ(c.user.size(), c.user_bytes);
        EXPECT_EQ(session_error_fixed_text(c.kind), c.english);
        EXPECT_EQ(session_error_fixed_user_message(c.kind), c.user);
    }
    // A set drops duplicates, so a repeated number leaves it smaller than the count. Together with
    // the row count this shows that no kind is listed twice in place of another.
    EXPECT_EQ(numbers.size(), session_error_kind_count);
}

TEST(SessionErrorTexts, ErrorsWithoutCarriedTextShowTheFixedTexts) {
    for (const auto& c : kind_cases) {
        // The table holds just the prefix for this kind; KnownHostsShowsTheCarriedTextInBoth
        // checks it with carried text.
        if (c.kind == SessionErrorKind::KnownHosts) {
            continue;
        }
        SCOPED_TRACE(c.english);
        const SessionError error(c.kind);
        EXPECT_EQ(session_error_text(error), c.english);
        EXPECT_EQ(session_error_user_message(error), c.user);
    }
}

TEST(SessionErrorTexts, FmtAppendsToTheSink) {
    // The sink starts with text so that a formatter which overwrites it is told apart from one
    // that appends.
    std::string sink = "failed: ";
    fmt_session_error(SessionError(SessionErrorKind::CommandClosed), sink);
    EXPECT_EQ(sink, "failed: session command channel closed");
}

TEST(SessionErrorTexts, CarriedSshAndIoErrorsAreNeverShown) {
    const auto ssh = SessionError::ssh("Connection refused by 10.0.0.1");
    EXPECT_EQ(ssh.kind(), SessionErrorKind::Ssh);
    // The carried text stays readable through detail(), so code can still get at the cause
    // although neither text shows it.
    EXPECT_EQ(ssh.detail(), "Connection refused by 10.0.0.1");
    EXPECT_EQ(session_error_text(ssh), "SSH error");
    EXPECT_EQ(session_error_user_message(ssh), "SSH 连接失败，请检查网络、端口或服务端状态");

    const auto io = SessionError::io(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(io.kind(), SessionErrorKind::Io);
    // Comparing an error_code with std::errc goes through error_condition, so this checks the
    // meaning of the code and not just its raw number.
    EXPECT_EQ(io.io_error(), std::errc::permission_denied);
    EXPECT_EQ(session_error_text(io), "I/O error");
    EXPECT_EQ(session_error_user_message(io), "本地文件读取失败");
}

TEST(SessionErrorTexts, KnownHostsShowsTheCarriedTextInBoth) {
    struct Case {
        SessionError error;
        std::string english;
        std::string user;
    };
    // known_hosts() takes either plain text or a KnownHostsError, and the first and third cases
    // must give identical results. With empty text the prefixes remain alone, the English one
    // keeping its trailing space.
    const Case cases[] = {
        {SessionError::known_hosts("unknown marker at line 4"),
         "known_hosts error: unknown marker at line 4",
         "主机指纹记录异常：unknown marker at line 4"},
        {SessionError::known_hosts(known_hosts::KnownHostsError::lock_unavailable()),
         "known_hosts error: known_hosts write lock is unavailable",
         "主机指纹记录异常：known_hosts write lock is unavailable"},
        {SessionError::known_hosts(known_hosts::KnownHostsError::unknown_marker(4)),
         "known_hosts error: unknown marker at line 4",
         "主机指纹记录异常：unknown marker at line 4"},
        {SessionError::known_hosts(""), "known_hosts error: ", "主机指纹记录异常："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(c.error.kind(), SessionErrorKind::KnownHosts);
        EXPECT_EQ(session_error_text(c.error), c.english);
        EXPECT_EQ(session_error_user_message(c.error), c.user);
    }
}

TEST(SessionErrorTexts, AKindOutsideTheListReadsAsTheStacksError) {
    // 200 lies beyond the last listed number, 17. The text functions must fall back to the Ssh
    // texts for it instead of failing or returning nothing.
    const SessionError error(static_cast<SessionErrorKind>(200));
    EXPECT_EQ(session_error_text(error), "SSH error");
    EXPECT_EQ(session_error_user_message(error), "SSH 连接失败，请检查网络、端口或服务端状态");
}

}  // namespace
}  // namespace talvik::session

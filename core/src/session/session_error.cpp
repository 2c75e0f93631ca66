#include "session/session_error.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "known_hosts/known_hosts.hpp"

namespace talvik::session {
namespace {

struct KindTexts {
    SessionErrorKind kind;
    std::string_view english;
    std::string_view user;
};

// In kind order, so that a kind's number is its index.
constexpr std::array<KindTexts, session_error_kind_count> kind_texts{{
    {SessionErrorKind::Ssh, "SSH error", "SSH 连接失败，请检查网络、端口或服务端状态"},
    {SessionErrorKind::Io, "I/O error", "本地文件读取失败"},
    {SessionErrorKind::PromptCancelled, "prompt cancelled or timed out",
     "已取消认证或等待输入超时"},
    {SessionErrorKind::HostKeyRejected, "host key rejected", "主机指纹校验未通过或已被拒绝"},
    {SessionErrorKind::RsaSha2Unavailable, "RSA-SHA2 is unavailable",
     "服务器不支持 RSA-SHA2 公钥认证算法（已拒绝回退不安全的 ssh-rsa）"},
    {SessionErrorKind::AuthenticationFailed, "authentication failed",
     "认证失败，请检查认证方式与主机配置"},
    {SessionErrorKind::AgentUnavailable, "agent unavailable",
     "未检测到运行中的 SSH Agent（Windows 请确认 ssh-agent 服务已启动并执行 ssh-add）"},
    {SessionErrorKind::AgentEmpty, "agent has no identities",
     "SSH Agent 中未加载任何密钥（请先执行 ssh-add 添加私钥）"},
    {SessionErrorKind::AgentRejected, "agent key rejected",
     "SSH Agent 中的密钥未被服务器接受，请检查远端 ~/.ssh/authorized_keys"},
    {SessionErrorKind::PrivateKeyNotFound, "private key file not found",
     "未找到指定私钥文件，请检查路径配置"},
    {SessionErrorKind::PrivateKeyInsecurePermissions, "private key permissions are too broad",
     "私钥文件权限过于宽松（需禁止同组与其他用户写入），已拒绝加载"},
    {SessionErrorKind::PrivateKeyPassphraseFailed,
     "private key passphrase failed or unsupported format", "私钥口令不正确或私钥格式不受支持"},
    {SessionErrorKind::PublicKeyRejected, "public key rejected",
     "SSH Agent 与本机默认私钥均未被服务器接受，请检查远端 ~/.ssh/authorized_keys"},
    {SessionErrorKind::PasswordRejected, "password or interactive authentication rejected",
     "密码或交互式验证未通过，请核对用户名与密码"},
    {SessionErrorKind::PublicKeyRequiredNoLocalKeys,
     "server only supports publickey authentication and no local keys were found",
     "服务器仅支持公钥认证，但未检测到可用的 SSH Agent 或默认私钥"},
    {SessionErrorKind::AuthMethodsExhausted, "all available authentication methods were exhausted",
     "服务器未接受当前可用的认证方式，请检查账号与认证配置"},
    {SessionErrorKind::CommandClosed, "session command channel closed", "会话通道已关闭"},
    {SessionErrorKind::KnownHosts, "known_hosts error: ", "主机指纹记录异常："},
}};

constexpr bool table_is_in_kind_order() {
    for (std::size_t i = 0; i < kind_texts.size(); ++i) {
        if (static_cast<std::size_t>(kind_texts[i].kind) != i) {
            return false;
        }
    }
    return true;
}
static_assert(table_is_in_kind_order());

const KindTexts& texts_of(SessionErrorKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // A value outside the enumeration can only come from a cast; it reads as the stack's error
    // rather than indexing past the table.
    return index < kind_texts.size() ? kind_texts[index] : kind_texts[0];
}

}  // namespace

SessionError SessionError::ssh(std::string stack_message) {
    SessionError error(SessionErrorKind::Ssh);
    error.detail_ = std::move(stack_message);
    return error;
}

SessionError SessionError::io(std::error_code code) {
    SessionError error(SessionErrorKind::Io);
    error.io_ = code;
    return error;
}

SessionError SessionError::known_hosts(std::string text) {
    SessionError error(SessionErrorKind::KnownHosts);
    error.detail_ = std::move(text);
    return error;
}

SessionError SessionError::known_hosts(const ::talvik::known_hosts::KnownHostsError& error) {
    return known_hosts(error.text());
}

std::string_view session_error_fixed_text(SessionErrorKind kind) {
    return texts_of(kind).english;
}

std::string_view session_error_fixed_user_message(SessionErrorKind kind) {
    return texts_of(kind).user;
}

void fmt_session_error(const SessionError& error, std::string& sink) {
    sink.append(session_error_fixed_text(error.kind()));
    if (error.kind() == SessionErrorKind::KnownHosts) {
        sink.append(error.detail());
    }
}

std::string session_error_text(const SessionError& error) {
    std::string text;
    fmt_session_error(error, text);
    return text;
}

std::string session_error_user_message(const SessionError& error) {
    std::string message(session_error_fixed_user_message(error.kind()));
    if (error.kind() == SessionErrorKind::KnownHosts) {
        message.append(error.detail());
    }
    return message;
}

}  // namespace talvik::session

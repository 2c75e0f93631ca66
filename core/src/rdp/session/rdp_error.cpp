#include "rdp/session/rdp_error.hpp"

#include <array>
#include <utility>

namespace talvik::rdp {
namespace {

constexpr std::array<std::string_view, rdp_error_kind_count> messages = {
    "RDP 主机配置无效",
    "RDP 连接超时",
    "RDP 连接被拒绝",
    "TLS 握手失败",
    "NLA 或凭据认证失败",
    "账户已锁定或被远端策略拒绝",
    "RDP 证书已变更，连接已硬阻断",
    "RDP 证书确认已取消",
    "远端强制断开",
    "RDP 会话命令通道已关闭",
    "系统 mstsc 不可用",
    "凭据存储失败",
    "RDP I/O 失败",
    "RDP 功能暂不可用",
};

struct KeywordRule {
    std::array<std::string_view, 4> keywords;
    RdpError kind;
};

// Tested in this order; the first rule with a keyword in the text decides.
constexpr std::array<KeywordRule, 3> rules = {{
    {{"credssp", "credential", "logon", "password"}, RdpError::AuthFailed},
    {{"certificate", "tls", "", ""}, RdpError::TlsHandshake},
    {{"policy", "denied", "access", ""}, RdpError::AccountRestricted},
}};

// Only A to Z change; the bytes of non-ASCII characters stay as they are.
std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

}  // namespace

std::string_view rdp_error_message(RdpError kind) {
    const auto index = static_cast<std::size_t>(kind);
    // A value outside the enumeration can only come from a cast; it is some other failure.
    if (index >= messages.size()) return messages[static_cast<std::size_t>(RdpError::IoFailure)];
    return messages[index];
}

std::string rdp_stack_error_text(const RdpStackError& error) {
    std::string text;
    text.reserve(error.context.size() + error.description.size() + 3);
    text += '[';
    text += error.context;
    text += "] ";
    text += error.description;
    return text;
}

RdpError classify_rdp_error(RdpStackError error) {
    const RdpStackError owned = std::move(error);
    return classify_rdp_error_text(rdp_stack_error_text(owned));
}

RdpError classify_rdp_error_text(std::string_view display_text) {
    const std::string lowered = ascii_lower(display_text);
    for (const KeywordRule& rule : rules) {
        for (std::string_view keyword : rule.keywords) {
            if (!keyword.empty() && lowered.find(keyword) != std::string::npos) return rule.kind;
        }
    }
    return RdpError::IoFailure;
}

}  // namespace talvik::rdp

#include "rdp/session/rdp_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace talvik::rdp {
namespace {

struct KindMessage {
    RdpError kind;
    std::string_view message;
    std::size_t bytes;
};

TEST(RdpErrorMessage, EveryKindHasItsSentenceByteForByte) {
    const KindMessage table[] = {
        {RdpError::InvalidHostConfig, "RDP 主机配置无效", 22},
        {RdpError::ConnectTimeout, "RDP 连接超时", 16},
        {RdpError::Refused, "RDP 连接被拒绝", 19},
        {RdpError::TlsHandshake, "TLS 握手失败", 16},
        {RdpError::AuthFailed, "NLA 或凭据认证失败", 25},
        {RdpError::AccountRestricted, "账户已锁定或被远端策略拒绝", 39},
        {RdpError::CertificateChanged, "RDP 证书已变更，连接已硬阻断", 40},
        {RdpError::CertificateCancelled, "RDP 证书确认已取消", 25},
        {RdpError::RemoteDisconnect, "远端强制断开", 18},
        {RdpError::CommandChannelClosed, "RDP 会话命令通道已关闭", 31},
        {RdpError::MstscUnavailable, "系统 mstsc 不可用", 22},
        {RdpError::CredentialStoreFailed, "凭据存储失败", 18},
        {RdpError::IoFailure, "RDP I/O 失败", 14},
        {RdpError::FeatureUnavailable, "RDP 功能暂不可用", 22},
    };
    ASSERT_EQ(std::size(table), rdp_error_kind_count);
    for (std::size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(table[i].kind), i);
        EXPECT_EQ(rdp_error_message(table[i].kind), table[i].message) << i;
        EXPECT_EQ(rdp_error_message(table[i].kind).size(), table[i].bytes) << i;
    }
}

TEST(RdpErrorMessage, FullWidthCommaInTheCertificateChangedSentence) {
    // U+FF0C, not an ASCII comma: a look-alike would pass a casual check.
    EXPECT_NE(rdp_error_message(RdpError::CertificateChanged).find("\xEF\xBC\x8C"),
              std::string_view::npos);
}

struct ClassifyCase {
    std::string_view text;
    RdpError expected;
};

TEST(ClassifyRdpError, KeywordsDecideInTheirOrder) {
    const ClassifyCase table[] = {
        {"[nla] CredSSP negotiation failed", RdpError::AuthFailed},
        {"[x] bad credentials", RdpError::AuthFailed},
        {"[x] LOGON_FAILURE", RdpError::AuthFailed},
        {"[x] Password expired", RdpError::AuthFailed},
        // Credential words come before the TLS words.
        {"[tls] wrong PASSWORD", RdpError::AuthFailed},
        {"[x] Certificate verify failed", RdpError::TlsHandshake},
        {"[TLS_CONNECT] failed", RdpError::TlsHandshake},
        // Certificate words come before the policy words.
        {"[x] certificate rejected by policy", RdpError::TlsHandshake},
        {"[x] group POLICY", RdpError::AccountRestricted},
        {"[x] ACCESS DENIED", RdpError::AccountRestricted},
        {"[x] Denied", RdpError::AccountRestricted},
        {"[x] connection reset by peer", RdpError::IoFailure},
        {"", RdpError::IoFailure},
        // Keywords are found inside other words.
        {"[x] inaccessible", RdpError::AccountRestricted},
        {"[x] subtlsx", RdpError::TlsHandshake},
        // Non-ASCII capitals are not lower-cased: "ＴＬＳ" is no keyword.
        {"[x] \xEF\xBC\xB4\xEF\xBC\xAC\xEF\xBC\xB3", RdpError::IoFailure},
        // A Latin-1 capital next to a keyword does not disturb the match.
        {"[x] \xC3\x80tls", RdpError::TlsHandshake},
    };
    for (const ClassifyCase& c : table) {
        EXPECT_EQ(classify_rdp_error_text(c.text), c.expected) << c.text;
    }
}

TEST(ClassifyRdpError, StackErrorIsRenderedWithContextInBrackets) {
    EXPECT_EQ(rdp_stack_error_text({"freerdp_connect", "connection reset"}),
              "[freerdp_connect] connection reset");
    // The keyword may stand in either part of the display text.
    EXPECT_EQ(classify_rdp_error({"rdp_client_connect_tls", "failed"}), RdpError::TlsHandshake);
    EXPECT_EQ(classify_rdp_error({"connect", "ERRCONNECT_LOGON_FAILURE"}), RdpError::AuthFailed);
    EXPECT_EQ(classify_rdp_error({"connect", "timed out"}), RdpError::IoFailure);
}

TEST(ClassifyRdpError, WordsSplitByTheBracketDoNotMatch) {
    // "[t] ls" renders "[t] ls": the inserted "] " separates the letters.
    EXPECT_EQ(classify_rdp_error({"t", "ls"}), RdpError::IoFailure);
}

}  // namespace
}  // namespace talvik::rdp

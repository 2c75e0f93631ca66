#include "session/session_records.hpp"

#include <array>
#include <utility>

namespace talvik::session {
namespace {

constexpr std::array<std::string_view, 4> state_names{"connecting", "authenticating", "connected",
                                                      "disconnected"};
constexpr std::array<std::string_view, 4> kind_names{"host_key", "password", "passphrase",
                                                     "keyboard_interactive"};

}  // namespace

std::string_view session_state_name(SessionState state) {
    const auto index = static_cast<std::size_t>(state);
    return index < state_names.size() ? state_names[index] : std::string_view{};
}

std::string_view prompt_kind_name(PromptKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kind_names.size() ? kind_names[index] : std::string_view{};
}

std::optional<PromptKind> parse_prompt_kind(std::string_view text) {
    for (std::size_t i = 0; i < kind_names.size(); ++i) {
        if (kind_names[i] == text) {
            return static_cast<PromptKind>(i);
        }
    }
    return std::nullopt;
}

SessionPrompt first_seen_host_key_prompt(std::string host, std::uint16_t port, std::string key_type,
                                         std::string fingerprint_sha256) {
    SessionPrompt prompt;
    prompt.kind = PromptKind::host_key;
    prompt.text = std::string(first_seen_host_key_text);
    prompt.host = std::move(host);
    prompt.port = port;
    prompt.new_algorithm = key_type;
    prompt.key_type = std::move(key_type);
    prompt.new_fingerprint_sha256 = fingerprint_sha256;
    prompt.fingerprint_sha256 = std::move(fingerprint_sha256);
    return prompt;
}

SessionPrompt changed_host_key_notice(std::string host, std::uint16_t port, ChangedHostKey key) {
    SessionPrompt prompt;
    prompt.kind = PromptKind::host_key;
    prompt.text = std::string(changed_host_key_text);
    prompt.host = std::move(host);
    prompt.port = port;
    prompt.key_type = key.offered_algorithm;
    prompt.line_number = key.line_number;
    prompt.old_algorithm = std::move(key.old_algorithm);
    prompt.new_algorithm = std::move(key.offered_algorithm);
    prompt.old_fingerprint_sha256 = std::move(key.old_fingerprint_sha256);
    prompt.new_fingerprint_sha256 = std::move(key.new_fingerprint_sha256);
    return prompt;
}

SessionPrompt secret_prompt(PromptKind kind, std::string text, std::string host,
                            std::uint16_t port) {
    SessionPrompt prompt;
    prompt.kind = kind;
    prompt.text = std::move(text);
    prompt.host = std::move(host);
    prompt.port = port;
    return prompt;
}

}  // namespace talvik::session

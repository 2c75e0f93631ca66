#pragma once

// The SSH session commands and the forwarder that carries a session's events to the page.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "common/secret.hpp"
#include "model/records/host_profile.hpp"
#include "outcome.hpp"
#include "ports.hpp"
#include "session/session_records.hpp"

namespace talvik::shell {

// The notice shown when a secret that was used could not be kept.
inline constexpr std::string_view keyring_unavailable_notice =
    "当前环境未检测到系统钥匙串，凭据仅本次有效、不会落盘";

asio::awaitable<CommandOutcome> session_connect(std::shared_ptr<AppState> state,
                                                model::ConnectRequest request,
                                                std::unique_ptr<OutputChannel> channel,
                                                std::shared_ptr<EventSink> events);
asio::awaitable<CommandOutcome> session_write(const AppState& state, std::string session_id,
                                              std::vector<std::uint8_t> data);
asio::awaitable<CommandOutcome> session_resize(const AppState& state, std::string session_id,
                                               std::uint32_t cols, std::uint32_t rows);
asio::awaitable<CommandOutcome> session_disconnect(const AppState& state, std::string session_id);
asio::awaitable<CommandOutcome> session_respond_host_key(const AppState& state,
                                                         std::string session_id,
                                                         std::string prompt_id, bool accept);
asio::awaitable<CommandOutcome> session_respond_auth(const AppState& state, std::string session_id,
                                                     std::string prompt_id, SecretString secret,
                                                     bool remember,
                                                     std::optional<session::PromptKind> kind);

// Drains the session's event queue until it reports closed: output goes to the channel, the
// rest becomes "session:*" events. Once the page stops taking output the session is closed and
// what it still queues is dropped. At the end the session leaves the shell's registry.
asio::awaitable<void> forward_ssh_events(std::shared_ptr<EventSink> events, ShellSshSession session,
                                         std::string tab_id, std::string session_id,
                                         std::unique_ptr<OutputChannel> channel,
                                         SshSessionRegistry registry);

}  // namespace talvik::shell

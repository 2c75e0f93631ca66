#pragma once

// The RDP session commands and the forwarder that carries a session's events to the page.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "app_state.hpp"
#include "common/secret.hpp"
#include "model/records/host_profile.hpp"
#include "outcome.hpp"
#include "ports.hpp"
#include "rdp/session/handover/rdp_handover.hpp"
#include "rdp/session/rdp_command.hpp"

namespace talvik::shell {

inline constexpr std::string_view rdp_config_missing_text = "RDP 配置缺失";

asio::awaitable<CommandOutcome> rdp_connect(std::shared_ptr<AppState> state,
                                            model::ConnectRequest request,
                                            std::unique_ptr<OutputChannel> channel,
                                            std::shared_ptr<EventSink> events);
asio::awaitable<CommandOutcome> rdp_disconnect(const AppState& state, std::string session_id);
// The feeding commands: rdp_input, rdp_resize, rdp_clipboard_write, rdp_send_cad,
// rdp_respond_cert and rdp_respond_auth differ only in the command they queue.
asio::awaitable<CommandOutcome> rdp_send_command(const AppState& state, std::string session_id,
                                                 rdp::RdpCommand command);
// Hands the host to the system's remote-desktop client. `launch` is the hand-over itself (tests
// pass one that starts nothing).
using MstscLauncher = std::function<Result<std::filesystem::path, rdp::MstscError>(
    const model::HostProfile&, const model::RdpConfig&)>;
CommandOutcome rdp_launch_mstsc(const model::HostProfile& profile, const MstscLauncher& launch);

asio::awaitable<void> forward_rdp_events(std::shared_ptr<EventSink> events,
                                         rdp::RdpSessionHandle handle, std::string tab_id,
                                         std::string session_id, rdp::RdpSessionManager manager,
                                         std::unique_ptr<OutputChannel> channel,
                                         RdpSessionRegistry registry);

}  // namespace talvik::shell

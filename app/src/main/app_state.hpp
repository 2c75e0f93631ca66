#pragma once

// The one object the framework manages for the shell: the configuration folder, the credential
// store, the in-memory host list, the SSH and RDP session managers and the shell's own
// registries of running sessions, through which the commands reach them.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "model/credentials/credential_store.hpp"
#include "model/stores/host_store.hpp"
#include "rdp/session/rdp_session.hpp"
#include "runtime/mutex.hpp"
#include "session/ssh_session.hpp"

namespace talvik::shell {

// An SSH session as the shell's commands hold it: the session's handle and the id of the host it
// was started for, which names the secrets that session_respond_auth keeps.
struct ShellSshSession {
    session::SshSessionHandle handle;
    std::string host_id;
};

using SshSessionRegistry =
    std::shared_ptr<runtime::Mutex<std::map<std::string, ShellSshSession, std::less<>>>>;
using RdpSessionRegistry = rdp::RdpSessionRegistry;

struct AppState {
    std::filesystem::path config_folder;
    model::SharedCredentialStore credentials;
    std::shared_ptr<model::HostStore> hosts;
    // Held by every host command that changes hosts.json from its load to the end of its save,
    // so that two commands of this process never interleave (the store's file lock covers other
    // processes).
    std::shared_ptr<runtime::Mutex<int>> host_writes;
    SshSessionRegistry ssh_sessions;
    session::SshSessionManager ssh_manager;
    rdp::RdpSessionManager rdp_manager;
    RdpSessionRegistry rdp_sessions;
    // Where forwarders run.
    asio::any_io_executor executor;
    // Where the commands that feed a running session start, one after the other in the order
    // the page invoked them: keys typed in a burst must reach the remote in that order.
    asio::strand<asio::any_io_executor> session_input;
};

// Builds the state for `config_folder`. The host list comes from hosts.json; a file that cannot
// be loaded gives an empty list and is left where it is, so that the first host command reports
// it. Cannot fail.
std::shared_ptr<AppState> build_app_state(std::filesystem::path config_folder,
                                          model::SharedCredentialStore credentials,
                                          asio::any_io_executor executor);

inline constexpr std::string_view ssh_session_not_found_text = "session not found";
inline constexpr std::string_view rdp_session_not_found_text = "RDP 会话不存在";

asio::awaitable<Result<ShellSshSession, std::string>> lookup_ssh_session(const AppState& state,
                                                                         std::string_view id);
asio::awaitable<Result<rdp::RdpSessionHandle, std::string>> lookup_rdp_session(
    const AppState& state, std::string_view id);

}  // namespace talvik::shell

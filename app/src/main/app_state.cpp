/*
 * Assembles the state shared by the shell's commands and finds running sessions in it by id.
 * build_app_state loads the host list and creates the session managers and registries around one
 * credential store. The two lookups lock a registry, copy the entry out and release the lock, so a
 * command works on its session without holding up the others.
 */
#include "app_state.hpp"

#include "known_hosts/known_hosts.hpp"
#include "model/stores/paths.hpp"
#include "rdp/session/certificates/rdp_known_certs.hpp"

namespace talvik::shell {

std::shared_ptr<AppState> build_app_state(std::filesystem::path config_folder,
                                          model::SharedCredentialStore credentials,
                                          asio::any_io_executor executor) {
    // Reads config_folder before it is moved into the state below; swapping the two would load
    // from an empty path.
    auto loaded = model::load_hosts_leaving_corrupt(config_folder);
    auto hosts = std::make_shared<model::HostStore>(loaded ? std::move(*loaded)
                                                           : std::vector<model::HostProfile>{});
    auto state = std::make_shared<AppState>(AppState{
        .config_folder = std::move(config_folder),
        .credentials = credentials,
        .hosts = std::move(hosts),
        .host_writes = std::make_shared<runtime::Mutex<int>>(0),
        .ssh_sessions =
            std::make_shared<runtime::Mutex<std::map<std::string, ShellSshSession, std::less<>>>>(),
        .ssh_manager = session::new_ssh_session_manager(known_hosts::known_hosts_path(),
                                                        std::nullopt, credentials, executor),
        .rdp_manager = rdp::new_rdp_session_manager(rdp::known_certs_path(), credentials),
        .rdp_sessions = rdp::new_rdp_session_registry(),
        .executor = executor,
        .session_input = asio::make_strand(executor),
    });
    return state;
}

// This is a coroutine that takes a reference and a view, so state and the text behind id must stay
// alive until it completes.
asio::awaitable<Result<ShellSshSession, std::string>> lookup_ssh_session(const AppState& state,
                                                                         std::string_view id) {
    auto guard = co_await state.ssh_sessions->lock();
    // A lock that could not be obtained gives the same message as an unknown id.
    if (!guard) {
        co_return fail(std::string(ssh_session_not_found_text));
    }
    auto& map = **guard;
    auto found = map.find(id);
    if (found == map.end()) {
        co_return fail(std::string(ssh_session_not_found_text));
    }
    // The entry is copied while guard is still held, so the result stays valid if another command
    // removes it from the map afterwards.
    co_return found->second;
}

asio::awaitable<Result<rdp::RdpSessionHandle, std::string>> lookup_rdp_session(
    const AppState& state, std::string_view id) {
    auto guard = co_await state.rdp_sessions->lock();
    if (!guard) {
        co_return fail(std::string(rdp_session_not_found_text));
    }
    auto& map = **guard;
    auto found = map.find(id);
    if (found == map.end()) {
        co_return fail(std::string(rdp_session_not_found_text));
    }
    co_return found->second;
}

}  // namespace talvik::shell

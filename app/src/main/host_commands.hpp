#pragma once

// The host and settings commands. Each works on hosts.json or settings.json in the
// configuration folder and answers a JSON text or an error text. File work blocks the calling
// worker thread, as the stores do.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "common/secret.hpp"
#include "model/records/host_profile.hpp"
#include "model/records/settings.hpp"
#include "outcome.hpp"

namespace talvik::shell {

CommandOutcome list_hosts(const AppState& state);
asio::awaitable<CommandOutcome> delete_host(const AppState& state, std::string id);
// `path` names the file to read; none means ~/.ssh/config. Only a regular file of at most 1 MiB
// is read.
CommandOutcome preview_ssh_config_import(const AppState& state, std::optional<std::string> path);
asio::awaitable<CommandOutcome> confirm_ssh_config_import(const AppState& state,
                                                          std::vector<model::HostProfile> profiles);
asio::awaitable<CommandOutcome> upsert_host(const AppState& state, model::HostProfile profile,
                                            std::optional<SecretString> secret);
CommandOutcome get_settings(const AppState& state);
CommandOutcome update_settings(const AppState& state, const model::Settings& settings);

}  // namespace talvik::shell

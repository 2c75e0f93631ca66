#include "host_commands.hpp"

#include <algorithm>

#include "model/records/json_forms.hpp"
#include "model/stores/paths.hpp"
#include "model/stores/settings_store.hpp"
#include "ssh_config_import/ssh_config_import.hpp"

namespace talvik::shell {

namespace {

// Load, change and save under both the in-process lock and the store's file lock, then put the
// saved list in memory.
asio::awaitable<CommandOutcome> change_hosts(const AppState& state,
                                             const model::HostListChange& change) {
    auto writing = co_await state.host_writes->lock();
    if (!writing) {
        co_return fail(std::string("host list lock was cancelled"));
    }
    auto saved = model::update_hosts(state.config_folder, change);
    if (!saved) {
        co_return fail(saved.error().message());
    }
    state.hosts->replace_hosts(std::move(*saved));
    co_return null_result();
}

void replace_or_append(std::vector<model::HostProfile>& hosts, model::HostProfile profile) {
    auto same = std::find_if(hosts.begin(), hosts.end(),
                             [&](const model::HostProfile& host) { return host.id == profile.id; });
    if (same != hosts.end()) {
        *same = std::move(profile);
    } else {
        hosts.push_back(std::move(profile));
    }
}

}  // namespace

CommandOutcome list_hosts(const AppState& state) {
    auto loaded = model::load_hosts(state.config_folder);
    if (!loaded) {
        return fail(model::fmt_store_error(loaded.error()));
    }
    std::string text = model::serialize_host_list_json(*loaded);
    state.hosts->replace_hosts(std::move(*loaded));
    return text;
}

asio::awaitable<CommandOutcome> delete_host(const AppState& state, std::string id) {
    auto changed = co_await change_hosts(
        state, [&](std::vector<model::HostProfile>& hosts) -> Result<void, model::ValidationError> {
            std::erase_if(hosts, [&](const model::HostProfile& host) { return host.id == id; });
            return {};
        });
    if (!changed) {
        co_return changed;
    }
    // A secret that is not there counts as removed; any other failure leaves nothing to undo.
    (void)state.credentials->remove(model::password_account(id));
    (void)state.credentials->remove(model::passphrase_account(id));
    co_return null_result();
}

CommandOutcome preview_ssh_config_import(const AppState& state, std::optional<std::string> path) {
    const std::filesystem::path file =
        path ? std::filesystem::path(*path) : ssh_config_import::default_ssh_config_path();
    auto settings = model::load_settings(state.config_folder);
    if (!settings) {
        return fail(model::fmt_store_error(settings.error()));
    }
    auto preview = ssh_config_import::read_ssh_config(file, settings->default_keepalive_secs);
    if (!preview) {
        return fail(ssh_config_import::fmt_ssh_config_import_error(preview.error()));
    }
    return model::serialize_import_preview_json(*preview);
}

asio::awaitable<CommandOutcome> confirm_ssh_config_import(
    const AppState& state, std::vector<model::HostProfile> profiles) {
    co_return co_await change_hosts(
        state, [&](std::vector<model::HostProfile>& hosts) -> Result<void, model::ValidationError> {
            for (auto& profile : profiles) {
                if (auto valid = profile.validate(); !valid) {
                    return fail(valid.error());
                }
                replace_or_append(hosts, profile);
            }
            return {};
        });
}

asio::awaitable<CommandOutcome> upsert_host(const AppState& state, model::HostProfile profile,
                                            std::optional<SecretString> secret) {
    if (auto valid = profile.validate(); !valid) {
        co_return fail(std::string(valid.error().message()));
    }
    const std::string account = std::holds_alternative<model::AuthPrivateKey>(profile.auth)
                                    ? model::passphrase_account(profile.id)
                                    : model::password_account(profile.id);
    auto changed = co_await change_hosts(
        state, [&](std::vector<model::HostProfile>& hosts) -> Result<void, model::ValidationError> {
            replace_or_append(hosts, profile);
            return {};
        });
    if (!changed) {
        co_return changed;
    }
    if (secret) {
        // The host is saved; a store without a keyring only means the secret is asked again.
        (void)state.credentials->store(account, std::move(*secret));
    }
    co_return null_result();
}

CommandOutcome get_settings(const AppState& state) {
    auto settings = model::load_settings(state.config_folder);
    if (!settings) {
        return fail(model::fmt_store_error(settings.error()));
    }
    return model::serialize_settings_json(*settings);
}

CommandOutcome update_settings(const AppState& state, const model::Settings& settings) {
    if (auto saved = model::save_settings(state.config_folder, settings); !saved) {
        return fail(model::fmt_store_error(saved.error()));
    }
    return null_result();
}

}  // namespace talvik::shell

/*
 * Decides whether the configured endpoint offers a release newer than the running version. It
 * fetches the manifest over HTTPS, parses it for the configured platform, compares versions and
 * packs what a later download needs into an Update. An empty optional means there is nothing
 * newer, while failures come back as errors.
 */
#include "updater/https_fetch.hpp"
#include "updater/manifest.hpp"
#include "updater/updater.hpp"
#include "updater/version.hpp"

namespace talvik::updater {

Result<std::optional<Update>, UpdateError> check(const UpdaterConfig& config,
                                                 std::string_view current_version,
                                                 std::stop_token stop) {
    // Parsed before the fetch, so an unusable version costs no request.
    const std::optional<Version> current = parse_version(current_version);
    if (!current) {
        return fail(invalid_settings_error("the running version is not a semantic version"));
    }
    auto text = fetch_https(
        config,
        FetchRequest{config.endpoint, "the update manifest", config.max_manifest_bytes, nullptr},
        std::move(stop));
    if (!text) return fail(std::move(text).error());
    auto manifest = parse_manifest(*text, config.platform);
    if (!manifest) return fail(std::move(manifest).error());

    // Only a strictly newer release is an update: an equal one is what runs, an older one would
    // be a downgrade.
    if (compare_versions(manifest->version, *current) <= 0) return std::optional<Update>();
    // Tested only after the version comparison: a manifest without a package for this platform is
    // an error only when its release is newer.
    if (!manifest->package) {
        return fail(manifest_error("it lists no package for " + config.platform));
    }
    if (!is_https_address(manifest->package->url)) {
        return fail(insecure_transport_error("the package address is not HTTPS"));
    }
    return std::optional<Update>(
        Update(config, std::string(current_version), std::move(manifest->version_text),
               std::move(manifest->pub_date), std::move(manifest->notes),
               std::move(manifest->package->url), std::move(manifest->package->signature)));
}

}  // namespace talvik::updater

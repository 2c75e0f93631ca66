/*
 * Downloads the release described by an Update into memory, verifies its signature and installs it
 * over the target executable. The key, the signature and the target path are settled before the
 * transfer, and the package reaches install_executable only after verification. Each step returns
 * its error at once, so a failure leaves the later steps undone.
 */
#include "updater/https_fetch.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace talvik::updater {
namespace {

// Both halves of the trust anchor are read before a byte is downloaded, so that a broken key or
// signature fails at once instead of after a long download.
struct Verifier {
    MinisignPublicKey key;
    MinisignSignature signature;
};

Result<Verifier, UpdateError> make_verifier(const Update& update) {
    auto key = parse_public_key(update.config().public_key);
    if (!key) return fail(std::move(key).error());
    // The manifest carries the signature text wrapped in Base64, so it is decoded before parsing;
    // the public key goes to its parser as configured.
    const std::optional<std::string> signature_text = decode_base64(update.signature());
    if (!signature_text) return fail(signature_error("the manifest's signature is not Base64"));
    auto signature = parse_signature(*signature_text);
    if (!signature) return fail(std::move(signature).error());
    return Verifier{*key, std::move(*signature)};
}

Result<std::filesystem::path, UpdateError> install_target(const UpdaterConfig& config) {
    // A configured path wins; the running executable is looked up only when it is empty.
    if (!config.install_path.empty()) return config.install_path;
    return running_executable_path();
}

}  // namespace

Result<void, UpdateError> download_and_install(const Update& update,
                                               const ProgressCallback& progress,
                                               std::stop_token stop) {
    const UpdaterConfig& config = update.config();
    auto verifier = make_verifier(update);
    if (!verifier) return fail(std::move(verifier).error());
    auto target = install_target(config);
    if (!target) return fail(std::move(target).error());

    auto package = fetch_https(config,
                               FetchRequest{update.download_url(), "the update package",
                                            config.max_package_bytes, &progress},
                               stop);
    if (!package) return fail(std::move(package).error());
    if (auto verified = verify_signature(verifier->key, verifier->signature, *package); !verified) {
        return verified;
    }
    // A last look at the token, since a stop may arrive after the transfer has ended; the install
    // call does not receive it.
    if (stop.stop_requested()) return fail(cancelled_error());
    return install_executable(*target, *package);
}

}  // namespace talvik::updater

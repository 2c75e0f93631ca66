/*
 * Loads, stores and removes secrets by account name on top of a SecretFacade. Each operation opens
 * an entry for the service and account, makes one call on it and lets it go. Failures are reduced
 * to the text of a CredentialError, except that a missing entry counts as success for load and
 * remove.
 */
#include "model/credentials/credential_store.hpp"

#include <utility>

namespace talvik::model {
namespace {

constexpr std::string_view unavailable_prefix = "credential store unavailable: ";

// Id "web1" with suffix ":password" gives "host:web1:password", so the password and passphrase of
// one host are separate entries.
std::string host_account(std::string_view host_id, std::string_view suffix) {
    std::string account = "host:";
    account.append(host_id);
    account.append(suffix);
    return account;
}

// For load and store a store that exists but is not usable is reported by its cause alone.
CredentialError from_read_or_write(const SecretFailure& failure) {
    if (failure.kind == SecretFailureKind::StorageNotAccessible) {
        return {failure.detail};
    }
    return {failure.message()};
}

}  // namespace

std::string_view app_identifier() {
    return "io.quillmar.talvik";
}

std::string password_account(std::string_view host_id) {
    return host_account(host_id, ":password");
}

std::string passphrase_account(std::string_view host_id) {
    return host_account(host_id, ":passphrase");
}

std::string CredentialError::text() const {
    std::string text(unavailable_prefix);
    text.append(message);
    return text;
}

CredentialStore::CredentialStore(std::string service)
    : CredentialStore(std::move(service), make_secret_service_facade()) {}

CredentialStore::CredentialStore(std::string service, std::shared_ptr<SecretFacade> facade)
    : service_(std::move(service)), facade_(std::move(facade)) {}

Result<std::optional<SecretString>, CredentialError> CredentialStore::load(
    std::string_view account) const {
    auto entry = facade_->open_entry(service_, account);
    if (!entry) {
        return fail(CredentialError{entry.error().message()});
    }
    auto secret = (*entry)->read();
    if (secret) {
        return std::optional<SecretString>(std::move(*secret));
    }
    // Nothing saved yet is an ordinary answer: success with an empty optional, so callers can tell
    // it from a store that failed.
    if (secret.error().kind == SecretFailureKind::NoEntry) {
        return std::optional<SecretString>();
    }
    return fail(from_read_or_write(secret.error()));
}

Result<void, CredentialError> CredentialStore::store(std::string_view account,
                                                     SecretString&& secret) const {
    // Wiped on every path out of here, the early return included.
    struct WipeOnExit {
        // A reference, so the wipe reaches the caller's own object; a copy here would leave that
        // one filled.
        SecretString& secret;
        ~WipeOnExit() { secret.wipe(); }
    } wipe_on_exit{secret};

    auto entry = facade_->open_entry(service_, account);
    if (!entry) {
        return fail(CredentialError{entry.error().message()});
    }
    auto written = (*entry)->write(secret);
    if (!written) {
        return fail(from_read_or_write(written.error()));
    }
    return {};
}

Result<void, CredentialError> CredentialStore::remove(std::string_view account) const {
    auto entry = facade_->open_entry(service_, account);
    if (!entry) {
        return fail(CredentialError{entry.error().message()});
    }
    auto removed = (*entry)->remove();
    if (!removed && removed.error().kind != SecretFailureKind::NoEntry) {
        // Unlike load and store, this uses the full message, so a locked store reads "secret
        // storage is not accessible: " followed by the cause.
        return fail(CredentialError{removed.error().message()});
    }
    return {};
}

}  // namespace talvik::model

#pragma once

// Remembered secrets (SSH and RDP passwords, key-file passphrases) live in the system's secret
// store, never in hosts.json. One CredentialStore is built at start-up and shared by everything
// that needs a secret. Every failure is the one CredentialError, which every caller treats as
// "no store here" and carries on without the secret.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "model/credentials/secret_facade.hpp"

namespace talvik::model {

// The service of every entry of the application.
std::string_view app_identifier();

// "host:" + id + ":password" and "host:" + id + ":passphrase"; the id goes in unchanged.
std::string password_account(std::string_view host_id);
std::string passphrase_account(std::string_view host_id);

struct CredentialError {
    // What the facade said went wrong.
    std::string message;

    // "credential store unavailable: " followed by the message.
    std::string text() const;
    friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

class CredentialStore {
  public:
    // Backed by the Secret Service of the session. Contacts nothing until an operation runs.
    explicit CredentialStore(std::string service);
    CredentialStore(std::string service, std::shared_ptr<SecretFacade> facade);

    const std::string& service() const { return service_; }

    // The saved secret, or none when the entry does not exist.
    Result<std::optional<SecretString>, CredentialError> load(std::string_view account) const;
    // Creates the entry or replaces its secret. The secret's storage is wiped before this
    // returns, whatever the outcome; the caller is left holding an empty SecretString.
    Result<void, CredentialError> store(std::string_view account, SecretString&& secret) const;
    // Succeeds when the entry is gone afterwards, also when it never existed.
    Result<void, CredentialError> remove(std::string_view account) const;

  private:
    std::string service_;
    std::shared_ptr<SecretFacade> facade_;
};

// Shared ownership: one instance per process, handed to every user.
using SharedCredentialStore = std::shared_ptr<const CredentialStore>;

}  // namespace talvik::model

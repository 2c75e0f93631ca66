#pragma once

// The narrow interface between CredentialStore and whatever keeps the secrets. An entry is the
// pair (service, account); a handle to it lives for one operation only.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace talvik::model {

enum class SecretFailureKind {
    // The entry does not exist.
    NoEntry,
    // The store exists but cannot be used now (for example it is locked); detail is the cause.
    StorageNotAccessible,
    // Anything else; detail is the whole message.
    Other,
};

struct SecretFailure {
    SecretFailureKind kind;
    std::string detail;

    static SecretFailure no_entry() { return {SecretFailureKind::NoEntry, {}}; }
    static SecretFailure not_accessible(std::string cause) {
        return {SecretFailureKind::StorageNotAccessible, std::move(cause)};
    }
    static SecretFailure other(std::string message) {
        return {SecretFailureKind::Other, std::move(message)};
    }

    // The full message, naming the kind of failure as well as its detail.
    std::string message() const;
    friend bool operator==(const SecretFailure&, const SecretFailure&) = default;
};

class SecretEntry {
  public:
    virtual ~SecretEntry() = default;
    // The secret, or NoEntry, StorageNotAccessible or Other.
    virtual Result<SecretString, SecretFailure> read() = 0;
    // Creates the entry when missing. StorageNotAccessible or Other on failure.
    virtual Result<void, SecretFailure> write(const SecretString& secret) = 0;
    // NoEntry when there was nothing to delete; Other (StorageNotAccessible included) else.
    virtual Result<void, SecretFailure> remove() = 0;
};

class SecretFacade {
  public:
    virtual ~SecretFacade() = default;
    // Fails (Other) when no store stands behind the facade.
    virtual Result<std::unique_ptr<SecretEntry>, SecretFailure> open_entry(
        std::string_view service, std::string_view account) = 0;
};

// Keeps the secrets in this process only; for tests and for running without a system store.
std::shared_ptr<SecretFacade> make_in_memory_secret_facade();

// How long opening an entry may wait for the session bus to accept the connection.
inline constexpr std::chrono::milliseconds secret_service_connect_limit{10'000};

// How long a call waits for the user to answer the keyring's prompt to unlock it, as long as
// every other prompt of the application waits.
inline constexpr std::chrono::milliseconds secret_service_unlock_limit{120'000};

// The session's Secret Service (org.freedesktop.secrets) through libsecret. Entries live in the
// default collection; a locked one is handed to the service to unlock, with its prompt. Making
// the facade contacts nothing; each entry opens its own connection to the session bus and never
// starts one.
std::shared_ptr<SecretFacade> make_secret_service_facade(
    std::chrono::milliseconds connect_limit = secret_service_connect_limit,
    std::chrono::milliseconds unlock_limit = secret_service_unlock_limit);

}  // namespace talvik::model

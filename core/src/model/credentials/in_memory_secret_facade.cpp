/*
 * Keeps secrets in a map in this process, behind the same interface as a system store. The facade
 * hands its one vault to each entry it opens, so entries for the same service and account see the
 * same secret. Opening an entry adds nothing to the map; the first write does.
 */
#include <map>
#include <mutex>
#include <utility>

#include "model/credentials/secret_facade.hpp"

namespace talvik::model {
namespace {

// Shared by the facade and every entry it opened, so an entry may outlive nothing it needs.
struct Vault {
    // Guards secrets, and is held for the whole of each read, write and remove, since entries on
    // different threads may share the vault.
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, SecretString> secrets;
};

class InMemoryEntry final : public SecretEntry {
  public:
    InMemoryEntry(std::shared_ptr<Vault> vault, std::string service, std::string account)
        : vault_(std::move(vault)), key_(std::move(service), std::move(account)) {}

    Result<SecretString, SecretFailure> read() override {
        std::lock_guard lock(vault_->mutex);
        auto found = vault_->secrets.find(key_);
        if (found == vault_->secrets.end()) {
            return fail(SecretFailure::no_entry());
        }
        // The copy is made before the lock is released, so a later write or remove does not affect
        // it.
        return found->second;
    }

    Result<void, SecretFailure> write(const SecretString& secret) override {
        std::lock_guard lock(vault_->mutex);
        // Assigning a fresh copy by move wipes the old secret's storage, spare bytes included.
        vault_->secrets.insert_or_assign(key_, SecretString(secret.view()));
        return {};
    }

    Result<void, SecretFailure> remove() override {
        std::lock_guard lock(vault_->mutex);
        // erase returns how many secrets it removed, so a second remove reports NoEntry.
        if (vault_->secrets.erase(key_) == 0) {
            return fail(SecretFailure::no_entry());
        }
        return {};
    }

  private:
    std::shared_ptr<Vault> vault_;
    std::pair<std::string, std::string> key_;
};

class InMemoryFacade final : public SecretFacade {
  public:
    Result<std::unique_ptr<SecretEntry>, SecretFailure> open_entry(
        std::string_view service, std::string_view account) override {
        return std::make_unique<InMemoryEntry>(vault_, std::string(service), std::string(account));
    }

  private:
    // Made once per facade, so two facades share no secrets.
    std::shared_ptr<Vault> vault_ = std::make_shared<Vault>();
};

}  // namespace

std::shared_ptr<SecretFacade> make_in_memory_secret_facade() {
    return std::make_shared<InMemoryFacade>();
}

}  // namespace talvik::model

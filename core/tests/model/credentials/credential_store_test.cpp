#include "model/credentials/credential_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace talvik::model {
namespace {

bool all_zero(const char* data, std::size_t size) {
    return std::all_of(data, data + size, [](char c) { return c == 0; });
}

// A secret whose storage has spare capacity beyond its text, so a wipe of the text alone
// would leave bytes behind.
SecretString grown_secret() {
    // Starts small and then appends, so that the buffer is reallocated. Tests that need the spare
    // capacity assert it or check the storage up to capacity().
    SecretString secret("s3cret");
    secret.append(" followed by enough text to make the buffer grow past its first size");
    return secret;
}

// Returns nullopt both for a missing entry and for a failed load, but a failure is also recorded
// as a test failure, so the two can't be confused in a passing test.
std::optional<std::string> loaded_text(const CredentialStore& store, std::string_view account) {
    auto loaded = store.load(account);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().text();
    if (!loaded || !*loaded) {
        return std::nullopt;
    }
    // Copies the text out, because the view would dangle once loaded is destroyed.
    return std::string((*loaded)->view());
}

TEST(CredentialAccounts, AreFormedFromTheIdUnchanged) {
    struct Case {
        std::string id;
        std::string password;
        std::string passphrase;
    };
    // Ids go in without escaping, even when empty or holding the separator: "a:b" gives
    // "host:a:b:password".
    const Case cases[] = {
        {"host-1", "host:host-1:password", "host:host-1:passphrase"},
        {"", "host::password", "host::passphrase"},
        {"a:b", "host:a:b:password", "host:a:b:passphrase"},
        {"主机 1", "host:主机 1:password", "host:主机 1:passphrase"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(password_account(c.id), c.password) << c.id;
        EXPECT_EQ(passphrase_account(c.id), c.passphrase) << c.id;
    }
    EXPECT_EQ(app_identifier(), "io.quillmar.talvik");
}

TEST(CredentialError, TextNamesTheStoreAsUnavailable) {
    EXPECT_EQ(CredentialError{"no bus"}.text(), "credential store unavailable: no bus");
}

TEST(CredentialStore, ConstructingTheSystemStoreContactsNothing) {
    // Tests run without a session bus; building the store must neither fail nor wait.
    const CredentialStore store{std::string(app_identifier())};
    EXPECT_EQ(store.service(), "io.quillmar.talvik");
}

class InMemoryCredentialStore : public ::testing::Test {
  protected:
    // Declared before store_, which is initialised from it. Keeping the pointer lets a test open a
    // second store on the same contents.
    std::shared_ptr<SecretFacade> facade_ = make_in_memory_secret_facade();
    CredentialStore store_{std::string(app_identifier()), facade_};
};

TEST_F(InMemoryCredentialStore, LoadOfAnAccountNeverWrittenIsNone) {
    auto loaded = store_.load(password_account("host-1"));
    // Two layers: the outer value says that the load worked, the inner one whether there was an
    // entry.
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());
}

TEST_F(InMemoryCredentialStore, RemoveOfAnAccountNeverWrittenSucceeds) {
    EXPECT_TRUE(store_.remove(password_account("host-1")).has_value());
    EXPECT_TRUE(store_.remove(passphrase_account("host-1")).has_value());
}

TEST_F(InMemoryCredentialStore, StoreThenLoadReturnsTheSameText) {
    // The empty text matters here: a stored empty password must come back as "", not as a missing
    // entry.
    const std::string texts[] = {"hunter2", "pässwörd 密码 🔑", "", "with\nnew line"};
    for (const auto& text : texts) {
        ASSERT_TRUE(store_.store(password_account("host-1"), SecretString(text)).has_value());
        EXPECT_EQ(loaded_text(store_, password_account("host-1")), text);
    }
}

TEST_F(InMemoryCredentialStore, StoreReplacesAndRemoveDeletes) {
    const auto account = passphrase_account("host-1");
    ASSERT_TRUE(store_.store(account, SecretString("first")).has_value());
    ASSERT_TRUE(store_.store(account, SecretString("second")).has_value());
    EXPECT_EQ(loaded_text(store_, account), "second");

    ASSERT_TRUE(store_.remove(account).has_value());
    EXPECT_EQ(loaded_text(store_, account), std::nullopt);
    // Removing it again finds nothing and still succeeds.
    EXPECT_TRUE(store_.remove(account).has_value());
}

TEST_F(InMemoryCredentialStore, EntriesAreKeptApartByAccountAndService) {
    // An id holding a colon names an entry of its own, apart from its neighbours'.
    ASSERT_TRUE(store_.store(password_account("a:b"), SecretString("colon")).has_value());
    ASSERT_TRUE(store_.store(password_account("a"), SecretString("plain")).has_value());
    EXPECT_EQ(loaded_text(store_, "host:a:b:password"), "colon");
    EXPECT_EQ(loaded_text(store_, password_account("a")), "plain");
    EXPECT_EQ(loaded_text(store_, passphrase_account("a:b")), std::nullopt);

    // Shares the facade, and so the stored entries, with store_; the service name is all that
    // keeps them apart.
    const CredentialStore other_service("org.example.other", facade_);
    EXPECT_EQ(loaded_text(other_service, password_account("a:b")), std::nullopt);
}

TEST_F(InMemoryCredentialStore, StoreWipesTheSecretItWasGiven) {
    SecretString secret = grown_secret();
    // Address and capacity are taken before the call, so that the same bytes can be examined
    // afterwards.
    const char* storage = secret.storage();
    const std::size_t capacity = secret.capacity();
    // If the buffer had no spare bytes, the check below couldn't tell a full wipe from one of the
    // text alone.
    ASSERT_GT(capacity, secret.size());

    ASSERT_TRUE(store_.store(password_account("host-1"), std::move(secret)).has_value());

    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): store wipes in place
    // std::move is just a cast, so the object is still there to inspect. An unchanged address
    // shows that it kept its buffer, which makes reading those bytes on the next line valid.
    EXPECT_EQ(secret.storage(), storage);
    EXPECT_TRUE(all_zero(storage, capacity));
    // The stored copy must be untouched by the wipe of the original.
    EXPECT_EQ(loaded_text(store_, password_account("host-1")), grown_secret().view());
}

// A facade that fails where it is told to and counts the entry handles alive.
struct FailingFacade final : SecretFacade {
    // An unset failure means that the step succeeds; a set one is returned on every call until a
    // test resets it.
    std::optional<SecretFailure> open_failure;
    std::optional<SecretFailure> read_failure;
    std::optional<SecretFailure> write_failure;
    std::optional<SecretFailure> remove_failure;
    std::string written;
    int live_entries = 0;

    struct Entry final : SecretEntry {
        // Constructor and destructor keep the count, so it returns to 0 once every handle is
        // released. The entry refers to its facade and must not outlive it.
        explicit Entry(FailingFacade& facade) : owner(facade) { ++owner.live_entries; }
        ~Entry() override { --owner.live_entries; }
        Result<SecretString, SecretFailure> read() override {
            if (owner.read_failure) {
                return fail(*owner.read_failure);
            }
            return SecretString("saved");
        }
        Result<void, SecretFailure> write(const SecretString& secret) override {
            // Recorded before the failure check, so a refused write still leaves its text here.
            owner.written = secret.view();
            if (owner.write_failure) {
                return fail(*owner.write_failure);
            }
            return {};
        }
        Result<void, SecretFailure> remove() override {
            if (owner.remove_failure) {
                return fail(*owner.remove_failure);
            }
            return {};
        }
        FailingFacade& owner;
    };

    // Service and account are ignored: any account reads as "saved". A failing open creates no
    // entry and so leaves the count alone.
    Result<std::unique_ptr<SecretEntry>, SecretFailure> open_entry(std::string_view,
                                                                   std::string_view) override {
        if (open_failure) {
            return fail(*open_failure);
        }
        return std::make_unique<Entry>(*this);
    }
};

class FailingCredentialStore : public ::testing::Test {
  protected:
    // Held by its concrete type, so that tests can set failures on the object the store is using.
    std::shared_ptr<FailingFacade> facade_ = std::make_shared<FailingFacade>();
    CredentialStore store_{std::string(app_identifier()), facade_};
};

TEST_F(FailingCredentialStore, StoreWipesTheSecretWhateverTheOutcome) {
    struct Case {
        const char* name;
        std::optional<SecretFailure> open_failure;
        std::optional<SecretFailure> write_failure;
    };
    const Case cases[] = {
        {"open fails", SecretFailure::other("no bus"), std::nullopt},
        {"write not accessible", std::nullopt, SecretFailure::not_accessible("locked")},
        {"write fails", std::nullopt, SecretFailure::other("refused")},
        {"write succeeds", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both fields are assigned in every round, so no failure carries over from the case
        // before.
        facade_->open_failure = c.open_failure;
        facade_->write_failure = c.write_failure;
        SecretString secret = grown_secret();
        const char* storage = secret.storage();
        const std::size_t capacity = secret.capacity();

        const auto stored = store_.store(password_account("host-1"), std::move(secret));

        EXPECT_EQ(stored.has_value(), !c.open_failure && !c.write_failure) << c.name;
        EXPECT_TRUE(secret.empty()) << c.name;  // NOLINT(bugprone-use-after-move)
        // Covers the capacity, not just the text, and holds even when the open failed and no entry
        // ever saw the secret.
        EXPECT_TRUE(all_zero(storage, capacity)) << c.name;
        EXPECT_EQ(facade_->live_entries, 0) << c.name;
    }
    // The last case writes successfully, so this is the whole secret as the entry received it,
    // before the wipe.
    EXPECT_EQ(facade_->written, grown_secret().view());
}

TEST_F(FailingCredentialStore, EachFailureBecomesOneCredentialError) {
    const auto not_accessible = SecretFailure::not_accessible("collection is locked");
    const auto other = SecretFailure::other("bus refused the call");
    const std::string prefix = "credential store unavailable: ";

    // Opening fails: the facade's full message, for all three operations.
    facade_->open_failure = other;
    EXPECT_EQ(store_.load("a").error().text(), prefix + "bus refused the call");
    EXPECT_EQ(store_.store("a", SecretString("x")).error().text(), prefix + "bus refused the call");
    EXPECT_EQ(store_.remove("a").error().text(), prefix + "bus refused the call");
    // Opening comes first in each operation, so this failure has to go before those of read, write
    // and remove can show.
    facade_->open_failure.reset();

    // Load and store name a store that is not accessible by its cause alone.
    facade_->read_failure = not_accessible;
    EXPECT_EQ(store_.load("a").error().text(), prefix + "collection is locked");
    facade_->read_failure = other;
    EXPECT_EQ(store_.load("a").error().text(), prefix + "bus refused the call");
    // read_failure is still set, yet the write failure is what gets reported: each operation
    // answers for its own step.
    facade_->write_failure = not_accessible;
    EXPECT_EQ(store_.store("a", SecretString("x")).error().text(), prefix + "collection is locked");
    facade_->write_failure = other;
    EXPECT_EQ(store_.store("a", SecretString("x")).error().text(), prefix + "bus refused the call");

    // Remove reports it with the full message; a missing entry is success.
    facade_->remove_failure = not_accessible;
    EXPECT_EQ(store_.remove("a").error().text(),
              prefix + "secret storage is not accessible: collection is locked");
    facade_->remove_failure = other;
    EXPECT_EQ(store_.remove("a").error().text(), prefix + "bus refused the call");
    // Succeeds although the read and write failures are still set, so remove depends on neither.
    facade_->remove_failure = SecretFailure::no_entry();
    EXPECT_TRUE(store_.remove("a").has_value());

    // Every handle opened above was released, on the failing paths as well.
    EXPECT_EQ(facade_->live_entries, 0);
}

TEST_F(FailingCredentialStore, LoadReportsAMissingEntryAsNone) {
    // The same kind of failure that remove() takes as success becomes an empty value here, unlike
    // the other read failures, which become errors.
    facade_->read_failure = SecretFailure::no_entry();
    auto loaded = store_.load("a");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());

    facade_->read_failure.reset();
    // With the failure cleared the same store reads the entry, so the earlier empty result was not
    // kept.
    EXPECT_EQ(loaded_text(store_, "a"), "saved");
}

}  // namespace
}  // namespace talvik::model

/*
 * Checks that settings survive a save and load in a folder, and what happens when the file is
 * absent, incomplete or replaced by a folder. Most tests write raw text or call save_settings,
 * then load and compare the values, the error text and the names left behind.
 */
#include "model/stores/settings_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/records/json_forms.hpp"
#include "store_test_files.hpp"
#include "support/temp_folder.hpp"

namespace talvik::model {
namespace {

namespace fs = std::filesystem;
using namespace store_test;
using testing::TempFolder;

// Reading absent settings must succeed with usable defaults and must not create the folder.
TEST(SettingsStore, AbsentFileGivesTheDefaultsAndWritesNothing) {
    TempFolder root;
    auto settings = load_settings(root / "config");
    ASSERT_TRUE(settings) << fmt_store_error(settings.error());
    EXPECT_EQ(settings->schema_version, 1u);
    EXPECT_EQ(settings->theme, "dark");
    EXPECT_EQ(settings->default_keepalive_secs, 30u);
    EXPECT_TRUE(names_in(root.path()).empty());
}

TEST(SettingsStore, AnyValuesRoundTripUnchanged) {
    TempFolder root;
    const fs::path folder = root / "new" / "config";
    // Both numbers are the largest their 32-bit and 64-bit unsigned types hold, so a detour
    // through a signed or floating type would alter them. The theme has leading spaces, quotes, a
    // non-ASCII character and a newline; it is stored as given, with no trimming or validation.
    const Settings settings{.schema_version = 4294967295u,
                            .theme = "  solarised \"夜\"\n",
                            .default_keepalive_secs = 18446744073709551615u};
    ASSERT_TRUE(save_settings(folder, settings));
    std::string expected;
    write_settings_pretty_json(settings, expected);
    EXPECT_EQ(read_text(folder / "settings.json"), expected);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"settings.json", "settings.lock"}));
    EXPECT_EQ(mode_of(folder / "settings.json"), 0600u);

    auto loaded = load_settings(folder);
    ASSERT_TRUE(loaded) << fmt_store_error(loaded.error());
    EXPECT_EQ(*loaded, settings);
}

// The text lacks "theme". The missing key is not filled with its default; the whole file is
// treated as corrupt.
TEST(SettingsStore, MissingKeyIsCorruptAndBackedUp) {
    TempFolder folder;
    const std::string text = R"({"schema_version":1,"default_keepalive_secs":30})";
    write_text(folder / "settings.json", text);
    auto loaded = load_settings(folder.path());
    ASSERT_FALSE(loaded);
    const auto* corrupt = std::get_if<StoreError::Corrupt>(&loaded.error().kind);
    ASSERT_NE(corrupt, nullptr) << fmt_store_error(loaded.error());
    EXPECT_TRUE(corrupt->backup.filename().string().starts_with("settings.corrupt."));
    EXPECT_EQ(fmt_store_error(loaded.error()),
              "store is corrupt and was backed up at " + corrupt->backup.string());
    EXPECT_EQ(read_text(corrupt->backup), text);

    // With the file moved to the backup, the next load finds none and gives the defaults.
    auto again = load_settings(folder.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, Settings{});
}

// Key order does not matter, an unknown key is skipped even when null, and schema version 2 is
// accepted and kept.
TEST(SettingsStore, ExtraKeyLoads) {
    TempFolder folder;
    write_text(folder / "settings.json",
               R"({"theme":"light","x":null,"default_keepalive_secs":5,"schema_version":2})");
    auto loaded = load_settings(folder.path());
    ASSERT_TRUE(loaded) << fmt_store_error(loaded.error());
    EXPECT_EQ(*loaded,
              (Settings{.schema_version = 2, .theme = "light", .default_keepalive_secs = 5}));
}

TEST(SettingsStore, FolderInPlaceOfTheFileIsAnIoError) {
    TempFolder folder;
    fs::create_directory(folder / "settings.json");
    auto loaded = load_settings(folder.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(fmt_store_error(loaded.error()), "I/O error: Is a directory");
    // Saving fails too, and only its lock file may be added: no temporary stays, and the folder is
    // not replaced.
    auto saved = save_settings(folder.path(), Settings{});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(fmt_store_error(saved.error()).starts_with("I/O error: "));
    EXPECT_EQ(names_in(folder.path()),
              (std::vector<std::string>{"settings.json", "settings.lock"}));
}

}  // namespace
}  // namespace talvik::model

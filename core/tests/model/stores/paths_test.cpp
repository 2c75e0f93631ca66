/*
 * Checks how home_dir chooses between two environment variables, and which file names the stores
 * use inside a folder.
 */
#include "model/stores/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace talvik::model {
namespace {

// Sets or unsets an environment variable for the life of the object, then puts it back.
class EnvOverride {
  public:
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied into a string first, because the pointer from getenv may no
        // longer be valid after setenv or unsetenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A copy would restore the variable a second time when it is destroyed.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
    ~EnvOverride() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    // Empty optional means the variable was unset before, which differs from being set to "".
    std::optional<std::string> old_;
};

TEST(HomeDir, PrefersUserProfileThenHomeThenCurrentFolder) {
    struct Case {
        std::optional<std::string> user_profile;
        std::optional<std::string> home;
        std::string expected;
    };
    // An empty value counts as unset, but spaces are kept as part of the path.
    const Case cases[] = {
        {"/profile", "/home/u", "/profile"},
        {"", "/home/u", "/home/u"},
        {std::nullopt, "/home/u", "/home/u"},
        {std::nullopt, std::nullopt, "."},
        {"", "", "."},
        {" /spaced ", "/home/u", " /spaced "},
        {std::nullopt, "/home/用户", "/home/用户"},
    };
    for (const Case& c : cases) {
        EnvOverride profile("USERPROFILE", c.user_profile);
        EnvOverride home("HOME", c.home);
        EXPECT_EQ(home_dir(), std::filesystem::path(c.expected))
            << c.user_profile.value_or("<unset>") << " / " << c.home.value_or("<unset>");
    }
}

TEST(StorePaths, AreFixedNamesInTheFolder) {
    EXPECT_EQ(hosts_path("/c/io.quillmar.talvik"), "/c/io.quillmar.talvik/hosts.json");
    EXPECT_EQ(settings_path("/c/io.quillmar.talvik"), "/c/io.quillmar.talvik/settings.json");
}

}  // namespace
}  // namespace talvik::model

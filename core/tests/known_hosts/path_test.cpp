/*
 * Checks which environment variables known_hosts_path() follows and in what order. ScopedEnv sets
 * or clears each variable for the length of a test, so the result doesn't depend on the user's own
 * environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "known_hosts/known_hosts.hpp"

namespace talvik::known_hosts {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) {
            // Copied at once, because the setenv or unsetenv below may invalidate the pointer
            // getenv returned.
            old_ = old;
        }
        // A null value removes the variable, while "" sets it to an empty text.
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(KnownHostsPath, IsUnderTheHomeFolder) {
    ScopedEnv profile("USERPROFILE", nullptr);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(known_hosts_path(), std::filesystem::path("/home/someone/.ssh/known_hosts"));
}

TEST(KnownHostsPath, UserProfileComesFirst) {
    ScopedEnv profile("USERPROFILE", "/profile");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(known_hosts_path(), std::filesystem::path("/profile/.ssh/known_hosts"));
}

TEST(KnownHostsPath, WithoutAHomeItIsRelative) {
    // An empty USERPROFILE counts as missing; otherwise the path would start at the root.
    ScopedEnv profile("USERPROFILE", "");
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(known_hosts_path(), std::filesystem::path("./.ssh/known_hosts"));
}

}  // namespace
}  // namespace talvik::known_hosts

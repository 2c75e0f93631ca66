#pragma once

// A throw-away local account for tests that need a real login: made with useradd, given a
// password with chpasswd, and removed with userdel -r when the last owner lets go. Only root can
// do this; tests call root_peers_unavailable() first and skip with its reason.
//
// Test processes run in parallel (ctest -j), and useradd/userdel/chpasswd refuse to run while
// another one holds /etc/passwd or /etc/shadow ("cannot lock /etc/passwd; try again later").
// Every change to the user database therefore takes one lock file in /tmp first and retries
// when the tools still report a locked database.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "support/temp_folder.hpp"

namespace talvik::testing {

// Empty when tests may make users and start root-only peers; otherwise the reason to give
// GTEST_SKIP.
std::string root_peers_unavailable();

// Skips the running test when root-only peers cannot be had.
#define TALVIK_SKIP_UNLESS_ROOT_PEERS()                                                  \
    do {                                                                                 \
        if (const auto talvik_skip_reason = ::talvik::testing::root_peers_unavailable(); \
            !talvik_skip_reason.empty()) {                                               \
            GTEST_SKIP() << talvik_skip_reason;                                          \
        }                                                                                \
    } while (false)

class TestUser {
  public:
    // Makes "talvik-t-<pid>-<n>" with a home folder of its own under the temporary folder and a
    // login shell of /bin/bash.
    static Result<std::unique_ptr<TestUser>, std::string> create(std::string password);

    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;
    ~TestUser();

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Owned by the user; a folder the user can reach (its parent is not listable by others).
    const std::filesystem::path& home() const { return home_; }

  private:
    TestUser() = default;

    TempFolder folder_{"talvik-user-"};
    std::string name_;
    std::string password_;
    std::filesystem::path home_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool created_ = false;
};

}  // namespace talvik::testing

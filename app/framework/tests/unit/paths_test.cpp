#include "framework/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

using talvik::framework::app_config_dir;

class ConfigDir : public ::testing::Test {
  protected:
    void SetUp() override {
        save("HOME", home_);
        save("XDG_CONFIG_HOME", xdg_);
    }
    void TearDown() override {
        restore("HOME", home_);
        restore("XDG_CONFIG_HOME", xdg_);
    }

  private:
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* value = getenv(name)) {
            slot = value;
        }
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            setenv(name, slot->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::optional<std::string> home_, xdg_;
};

TEST_F(ConfigDir, XdgConfigHomeComesFirst) {
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(app_config_dir("io.example.app").value(), "/cfg/io.example.app");
}

TEST_F(ConfigDir, EmptyOrRelativeXdgFallsBackToHome) {
    setenv("HOME", "/home/someone", 1);
    for (const char* xdg : {"", "relative/cfg"}) {
        setenv("XDG_CONFIG_HOME", xdg, 1);
        EXPECT_EQ(app_config_dir("io.example.app").value(), "/home/someone/.config/io.example.app")
            << xdg;
    }
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(app_config_dir("io.example.app").value(), "/home/someone/.config/io.example.app");
}

TEST_F(ConfigDir, FailsWithoutEitherVariable) {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_FALSE(app_config_dir("io.example.app"));
    setenv("HOME", "", 1);
    EXPECT_FALSE(app_config_dir("io.example.app"));
}

TEST_F(ConfigDir, IdentifierMustBeOneFolderName) {
    setenv("HOME", "/home/someone", 1);
    for (const char* id : {"", ".", "..", "a/b", "../x"}) {
        EXPECT_FALSE(app_config_dir(id)) << id;
    }
}

}  // namespace

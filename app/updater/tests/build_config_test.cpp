/*
 * Checks the settings that build_config supplies to the program, and that the install path it
 * gives is the executable now running, here the test binary itself. No server is involved.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace talvik::updater {
namespace {

TEST(BuildConfig, CarriesTheBuildSettings) {
    const UpdaterConfig config = build_config();
    EXPECT_TRUE(config.endpoint.starts_with("https://")) << config.endpoint;
    EXPECT_TRUE(config.endpoint.ends_with("/talvik/latest.json")) << config.endpoint;
    EXPECT_EQ(config.public_key.size(), 152u);
    // Parsing goes further than the length check above: it decodes both Base64 layers and the
    // key's fields.
    const auto key = parse_public_key(config.public_key);
    EXPECT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(config.platform, "linux-x86_64");
    EXPECT_EQ(config.stall_timeout, std::chrono::seconds(60));
    EXPECT_TRUE(config.ca_file.empty()) << "the release build trusts the system's authorities";
}

TEST(BuildConfig, InstallsOverTheRunningExecutable) {
    const UpdaterConfig config = build_config();
    // Compares the files themselves, whereas the last expectation below compares the path's text.
    EXPECT_TRUE(std::filesystem::equivalent(config.install_path, "/proc/self/exe"))
        << config.install_path;
    const auto path = running_executable_path();
    ASSERT_TRUE(path.has_value()) << path.error().message;
    EXPECT_EQ(*path, config.install_path);
}

}  // namespace
}  // namespace talvik::updater

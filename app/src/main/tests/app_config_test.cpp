// The compiled-in configuration: window, policy and the access list.

#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include "framework/permissions.hpp"

namespace talvik::shell::testing {
namespace {

// An empty asset table is enough here, as only identity and window values are checked.
TEST(AppConfig, WindowAndIdentity) {
    framework::AssetTable assets;
    auto options = app_config::generate_context(assets);
    EXPECT_EQ(options.info.identifier, "io.quillmar.talvik");
    EXPECT_EQ(options.info.name, "Talvik");
    EXPECT_EQ(options.info.version, "0.2.0");
    EXPECT_EQ(options.window.label, "main");
    EXPECT_EQ(options.window.title, "Talvik");
    EXPECT_EQ(options.window.page, "index.html");
    EXPECT_EQ(options.window.width, 1200);
    EXPECT_EQ(options.window.height, 760);
    EXPECT_EQ(options.window.min_width, 860);
    EXPECT_EQ(options.window.min_height, 540);
    EXPECT_FALSE(options.window.max_width || options.window.max_height);
    EXPECT_FALSE(options.window.x || options.window.y);
    EXPECT_FALSE(options.window.centered);
    EXPECT_TRUE(options.window.resizable);
    // Compares addresses: the options point at the caller's table, which must therefore outlive
    // them.
    EXPECT_EQ(options.assets, &assets);
}

TEST(AppConfig, PolicyHasItsNineDirectivesInOrder) {
    EXPECT_EQ(app_config::content_security_policy("app", "localhost"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob:; font-src 'self' data:; "
              "connect-src 'self' app: app://localhost; object-src 'none'; base-uri 'none'; "
              "frame-ancestors 'none'");
}

TEST(AppConfig, AccessListGrantsSixteenOperationsToTheMainWindowOnly) {
    const auto list = app_config::permissions();
    // Pins the size of the list: granting one more operation means changing this number as well.
    EXPECT_EQ(list.allowed.size(), 16u);
    EXPECT_TRUE(list.denied.empty());
    EXPECT_FALSE(list.check_app_commands);
    const framework::Caller main_page{"main", "main", "app://localhost/index.html", true};
    EXPECT_TRUE(framework::check_access(list, "window:minimize", main_page));
    EXPECT_TRUE(framework::check_access(list, "process:restart", main_page));
    EXPECT_TRUE(framework::check_access(list, "clipboard:read_text", main_page));
    // Grants are made per operation: process:exit is refused although process:restart passes
    // above.
    for (const char* refused :
         {"process:exit", "updater:download", "updater:install", "app:name"}) {
        EXPECT_FALSE(framework::check_access(list, refused, main_page)) << refused;
    }
    // Same address and flag as the main page, which may minimize; the refusal therefore comes from
    // the window names.
    const framework::Caller other_window{"second", "second", "app://localhost/index.html", true};
    EXPECT_FALSE(framework::check_access(list, "window:minimize", other_window));
    // Here the names match the main window, but the address and the flag differ, and a clipboard
    // read granted above is refused.
    const framework::Caller remote{"main", "main", "https://example.org/", false};
    EXPECT_FALSE(framework::check_access(list, "clipboard:read_text", remote));
}

}  // namespace
}  // namespace talvik::shell::testing

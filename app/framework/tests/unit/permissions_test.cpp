#include "framework/permissions.hpp"

#include <gtest/gtest.h>

namespace {

using talvik::framework::Caller;
using talvik::framework::check_access;
using talvik::framework::glob_match;
using talvik::framework::Grant;
using talvik::framework::PermissionList;

TEST(Glob, Patterns) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "Main", false},
        {"*", "", true},
        {"*", "anything", true},
        {"ma*", "main", true},
        {"*in", "main", true},
        {"m*n", "main", true},
        {"m*n", "mainx", false},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"*a*a*", "banana", true},
        {"*a*b", "aaaa", false},
        {"", "", true},
        {"", "x", false},
        {"https://*.example/*", "https://a.example/p", true},
        {"https://*.example/*", "https://example/p", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
    }
}

TEST(Glob, LongInputsStayFast) {
    const std::string text(20000, 'a');
    EXPECT_FALSE(glob_match("*a*a*a*a*a*a*b", text));
}

Caller app_page(const char* window = "main") {
    return Caller{window, window, "app://localhost/index.html", true};
}

PermissionList one_grant() {
    PermissionList list;
    list.allowed["clipboard:read_text"] = {Grant{{"main"}, {}, true, {}}};
    return list;
}

TEST(Access, AllowedForTheGrantedWindowAndLocalPage) {
    EXPECT_TRUE(check_access(one_grant(), "clipboard:read_text", app_page()));
}

TEST(Access, RefusalsNameTheKey) {
    const PermissionList list = one_grant();
    const struct {
        const char* key;
        Caller caller;
    } refused[] = {
        {"clipboard:write_text", app_page()},
        {"process:exit", app_page()},
        {"clipboard:read_text", app_page("other")},
        {"clipboard:read_text", Caller{"main", "main", "https://evil.example/", false}},
    };
    for (const auto& c : refused) {
        auto result = check_access(list, c.key, c.caller);
        ASSERT_FALSE(result) << c.key;
        EXPECT_EQ(result.error(), std::string(c.key) + " not allowed");
    }
}

TEST(Access, WebviewPatternAloneGrants) {
    PermissionList list;
    list.allowed["window:minimize"] = {Grant{{}, {"main*"}, true, {}}};
    EXPECT_TRUE(check_access(list, "window:minimize", Caller{"x", "main-view", "", true}));
    EXPECT_FALSE(check_access(list, "window:minimize", Caller{"main", "x", "", true}));
}

TEST(Access, RemoteGrantsMatchTheirUrlsOnly) {
    PermissionList list;
    list.allowed["app:version"] = {Grant{{"main"}, {}, false, {"https://docs.example/*"}}};
    EXPECT_TRUE(
        check_access(list, "app:version", Caller{"main", "main", "https://docs.example/a", false}));
    EXPECT_FALSE(check_access(list, "app:version",
                              Caller{"main", "main", "https://other.example/a", false}));
    // A remote grant never covers the application's own pages.
    EXPECT_FALSE(check_access(list, "app:version", app_page()));
}

TEST(Access, DenialWinsOverAllowance) {
    PermissionList list = one_grant();
    list.denied["clipboard:read_text"] = {Grant{{"*"}, {}, true, {}}};
    EXPECT_FALSE(check_access(list, "clipboard:read_text", app_page()));
    // A denial for remote pages does not touch the local page.
    list.denied["clipboard:read_text"] = {Grant{{"*"}, {}, false, {"*"}}};
    EXPECT_TRUE(check_access(list, "clipboard:read_text", app_page()));
}

}  // namespace

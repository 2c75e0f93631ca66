#include "framework/external_opener.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using talvik::framework::detail::is_web_address;

TEST(ExternalOpener, OnlyWellFormedWebAddressesGoOut) {
    const std::vector<std::string> web = {
        "https://example.com",
        "http://example.com/",
        "https://example.com/docs/a%20b?q=1&r=%E4%B8%AD#part",
        "http://127.0.0.1:8080/x",
        "http://[::1]:8080/x",
        "https://user:secret@example.com/",
        "https://example.com/a;b$(id)'c'|e&f?q={x}^`y`",
        "https://xn--fiqs8s.example/%FF",
    };
    for (const auto& url : web) {
        EXPECT_TRUE(is_web_address(url)) << url;
    }
    const std::vector<std::string> refused = {
        "",
        "about:blank",
        "javascript:alert(1)",
        "JavaScript://example.com/%0aalert(1)",
        "file:///etc/passwd",
        "data:text/html,<b>x</b>",
        "ftp://example.com/",
        "app://localhost/index.html",
        "mailto:someone@example.com",
        "example.com",
        "//example.com/",
        "https:example.com",
        "https://",
        "https:///path",
        "https://:443/",
        "https://exa mple.com/",
        "https://example.com/ -x",
        "https://example.com/\n--option",
        "https://example.com/\t",
        std::string("https://example.com/\0x", 21),
        "https://example.com/\x7f",
        "https://example.com/%zz",
        "https://example.com/中文",
        "https://example.com:port/",
        "https://exa<mple>.com/",
    };
    for (const auto& url : refused) {
        EXPECT_FALSE(is_web_address(url)) << url;
    }
}

}  // namespace

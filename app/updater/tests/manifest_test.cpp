/*
 * Feeds JSON text to parse_manifest and checks both the fields it returns and the kind of error it
 * gives. The platform name selects one entry of "platforms"; a manifest without that entry still
 * parses and simply has no package. Optional fields may be absent or null, but a value of the
 * wrong type rejects the whole manifest.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvik::updater {
namespace {

// Has to match a key under "platforms" exactly, as the cases below spell it out in their JSON.
constexpr std::string_view platform = "linux-x86_64";

TEST(ParseManifest, ReadsEveryField) {
    // The Windows entry comes first, so taking the first platform instead of the named one would
    // fail. In the raw string \n is a JSON escape, which the parser turns into the real newline
    // expected in notes. The unknown "extra" member is ignored.
    const auto manifest = parse_manifest(R"({
        "version": "0.3.0-rc.1",
        "notes": "修复若干问题\nline two",
        "pub_date": "2025-03-01T23:30:00-05:00",
        "platforms": {
            "windows-x86_64": {"url": "https://example.test/talvik.msi", "signature": "d2lu"},
            "linux-x86_64": {"url": "https://example.test/talvik", "signature": "bGludXg="}
        },
        "extra": [1, 2, 3]
    })",
                                         platform);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    EXPECT_EQ(manifest->version_text, "0.3.0-rc.1");
    EXPECT_EQ(manifest->version.minor, 3u);
    EXPECT_EQ(manifest->notes, "修复若干问题\nline two");
    // The date is kept as written, with its -05:00 offset, and the signature below stays in its
    // base64 form.
    EXPECT_EQ(manifest->pub_date, "2025-03-01T23:30:00-05:00");
    ASSERT_TRUE(manifest->package.has_value());
    EXPECT_EQ(manifest->package->url, "https://example.test/talvik");
    EXPECT_EQ(manifest->package->signature, "bGludXg=");
}

TEST(ParseManifest, AbsentAndNullOptionalFieldsGiveNoValue) {
    // An empty "platforms" object is enough here, whereas leaving the member out is an error in
    // the next test.
    for (const char* text :
         {R"({"version": "1.0.0", "platforms": {}})",
          R"({"version": "1.0.0", "notes": null, "pub_date": null, "platforms": {}})"}) {
        const auto manifest = parse_manifest(text, platform);
        ASSERT_TRUE(manifest.has_value()) << text;
        EXPECT_FALSE(manifest->notes.has_value());
        EXPECT_FALSE(manifest->pub_date.has_value());
        EXPECT_FALSE(manifest->package.has_value()) << "no entry for this platform";
    }
}

TEST(ParseManifest, RefusesEveryMalformedShape) {
    // Each case breaks one rule: broken JSON, a wrong top-level type, a missing or mistyped
    // member, or a version that is not three plain numbers. The last one is an ordinary literal
    // because it needs a real 0xFF byte, which is not valid UTF-8.
    const char* cases[] = {
        "",
        "{",
        "not json",
        R"({"version": "1.0.0", "platforms": {}} trailing)",
        "[]",
        R"("1.0.0")",
        R"({"platforms": {}})",
        R"({"version": 1, "platforms": {}})",
        R"({"version": "v1.0.0", "platforms": {}})",
        R"({"version": "1.0", "platforms": {}})",
        R"({"version": "1.0.0"})",
        R"({"version": "1.0.0", "platforms": []})",
        R"({"version": "1.0.0", "notes": 5, "platforms": {}})",
        R"({"version": "1.0.0", "pub_date": {}, "platforms": {}})",
        R"({"version": "1.0.0", "platforms": {"linux-x86_64": "https://x"}})",
        R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "c2ln"}}})",
        R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://x"}}})",
        R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": 1, "signature": "c2ln"}}})",
        "{\"version\": \"1.0.0\", \"notes\": \"\xff\", \"platforms\": {}}",
    };
    for (const char* text : cases) {
        const auto manifest = parse_manifest(text, platform);
        ASSERT_FALSE(manifest.has_value()) << text;
        EXPECT_EQ(manifest.error().kind, UpdateErrorKind::manifest) << text;
    }
}

TEST(ParseManifest, KeepsTheServersTextOutOfTheError) {
    // The JSON parser would quote the bytes it stopped at; a word there must not decide how
    // the interface sorts the failure.
    const auto manifest = parse_manifest("{\"version\": timeout-permission-signature}", platform);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error().message.find("timeout"), std::string::npos);
    EXPECT_EQ(manifest.error().message.find("signature"), std::string::npos);
}

}  // namespace
}  // namespace talvik::updater

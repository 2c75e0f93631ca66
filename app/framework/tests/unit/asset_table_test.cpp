#include "framework/asset_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace talvik::framework_test {
const framework::AssetTable& unit_assets();
}

namespace {

using talvik::framework::Asset;
using talvik::framework::AssetTable;
using talvik::framework::decompress;
using talvik::framework::mime_type_for;

std::string read_file(const std::string& relative) {
    std::ifstream in(std::string(TALVIK_TEST_DATA) + "/assets" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, GeneratedTableHoldsEveryFileOfTheFolderByPath) {
    const AssetTable& table = talvik::framework_test::unit_assets();
    ASSERT_EQ(table.entries().size(), 4u);
    for (const char* path :
         {"/index.html", "/empty.txt", "/nested/deep/blob.bin", "/with space.css"}) {
        SCOPED_TRACE(path);
        const Asset* asset = table.find(path);
        ASSERT_NE(asset, nullptr);
        auto bytes = decompress(*asset);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(*bytes, read_file(path));
        EXPECT_EQ(asset->size, bytes->size());
    }
}

TEST(AssetTable, StoresCompressedBytesNotTheOriginal) {
    const Asset* asset = talvik::framework_test::unit_assets().find("/nested/deep/blob.bin");
    ASSERT_NE(asset, nullptr);
    const std::string original = read_file("/nested/deep/blob.bin");
    EXPECT_NE(std::string(asset->compressed.begin(), asset->compressed.end()), original);
}

TEST(AssetTable, FindIsExact) {
    const AssetTable& table = talvik::framework_test::unit_assets();
    EXPECT_EQ(table.find("index.html"), nullptr);
    EXPECT_EQ(table.find("/INDEX.HTML"), nullptr);
    EXPECT_EQ(table.find("/index.html/"), nullptr);
    EXPECT_EQ(table.find("/nested"), nullptr);
    EXPECT_EQ(AssetTable().find("/index.html"), nullptr);
}

TEST(AssetTable, CorruptOrMislabelledStreamsFail) {
    const Asset* good = talvik::framework_test::unit_assets().find("/index.html");
    ASSERT_NE(good, nullptr);

    Asset wrong_size = *good;
    wrong_size.size = good->size + 1;
    EXPECT_FALSE(decompress(wrong_size));
    wrong_size.size = good->size - 1;
    EXPECT_FALSE(decompress(wrong_size));

    static const unsigned char garbage[] = {0xff, 0x00, 0x12, 0x34, 0x56};
    EXPECT_FALSE(decompress(Asset{"/x", garbage, 10}));
    EXPECT_FALSE(decompress(Asset{"/x", {}, 0}));

    Asset truncated = *good;
    truncated.compressed = good->compressed.first(good->compressed.size() / 2);
    EXPECT_FALSE(decompress(truncated));
}

TEST(AssetTable, MimeTypesFollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-BJOJwfIZ.css", "text/css"},
        {"/assets/index-tGfmv_Xn.js", "text/javascript"},
        {"/a.JS", "text/javascript"},
        {"/font.woff2", "font/woff2"},
        {"/icon.svg", "image/svg+xml"},
        {"/data.json", "application/json"},
        {"/noextension", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(mime_type_for(path), type) << path;
    }
}

}  // namespace

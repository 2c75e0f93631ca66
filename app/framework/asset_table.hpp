#pragma once

// The web assets an executable carries: a fixed table from request path to Brotli-compressed
// bytes. talvik_embed_assets() (cmake/TalvikEmbed.cmake) generates one at build time from a
// folder, so nothing is read from disk when the application runs.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace talvik::framework {

struct Asset {
    // The request path, with a leading "/": "/index.html", "/assets/index-1a2b.js".
    std::string_view path;
    std::span<const unsigned char> compressed;
    // The size after decompression.
    std::size_t size = 0;
};

class AssetTable {
  public:
    constexpr AssetTable() = default;
    constexpr explicit AssetTable(std::span<const Asset> entries) : entries_(entries) {}

    // The entry whose path equals `path` byte for byte, or null.
    const Asset* find(std::string_view path) const;
    std::span<const Asset> entries() const { return entries_; }

  private:
    std::span<const Asset> entries_;
};

// The asset's original bytes. Fails with a description when the stored bytes are not a Brotli
// stream of exactly the recorded size.
Result<std::string, std::string> decompress(const Asset& asset);

// The MIME type served for a path, chosen by its extension (case-insensitive);
// "application/octet-stream" for anything unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace talvik::framework

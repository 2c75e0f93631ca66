#include "framework/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace talvik::framework {

const Asset* AssetTable::find(std::string_view path) const {
    auto found = std::ranges::find(entries_, path, &Asset::path);
    return found == entries_.end() ? nullptr : &*found;
}

Result<std::string, std::string> decompress(const Asset& asset) {
    std::string out(asset.size, '\0');
    std::size_t decoded = asset.size;
    // An empty file compresses to a valid one-byte stream; an empty span is never valid.
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return fail(std::string("asset ") + std::string(asset.path) + " does not decompress");
    }
    if (decoded != asset.size) {
        return fail(std::string("asset ") + std::string(asset.path) +
                    " decompresses to an unexpected size");
    }
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string extension(path.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : types) {
        if (known == extension) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace talvik::framework

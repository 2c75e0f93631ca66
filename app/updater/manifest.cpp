/*
 * Turns the text of a release manifest into a Manifest, or into the first manifest error met.
 * Control runs from parse_manifest, which owns the JSON document for the length of the call,
 * through read_manifest, which checks the members in a fixed order, down to the small readers of
 * single members. Each reader tests a member's type before taking it and hands back a copy, so the
 * result's strings do not depend on the document.
 */
#include "updater/manifest.hpp"

#include <exception>
#include <nlohmann/json.hpp>

namespace talvik::updater {
namespace {

using Json = nlohmann::json;

// An optional text member: absent and null both give no value.
Result<std::optional<std::string>, UpdateError> optional_text(const Json& object,
                                                              const char* name) {
    const auto member = object.find(name);
    if (member == object.end() || member->is_null()) return std::optional<std::string>();
    if (!member->is_string()) {
        return fail(manifest_error(std::string("\"") + name + "\" is not a string"));
    }
    return std::optional<std::string>(member->get<std::string>());
}

// Null counts as not a string here, unlike in optional_text. `where` goes straight after the
// quoted name, so it brings its own leading space: "url" with where ` of "linux-x86_64"` reads
// `"url" of "linux-x86_64" is missing or not a string`.
Result<std::string, UpdateError> required_text(const Json& object, const char* name,
                                               std::string_view where) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) {
        return fail(manifest_error(std::string("\"") + name + "\"" + std::string(where) +
                                   " is missing or not a string"));
    }
    return member->get<std::string>();
}

Result<std::optional<PlatformPackage>, UpdateError> platform_package(const Json& document,
                                                                     std::string_view platform) {
    const auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object()) {
        return fail(manifest_error("\"platforms\" is missing or not an object"));
    }
    const auto entry = platforms->find(std::string(platform));
    // An absent entry is a success without a value, while an entry that is present but malformed
    // is an error. Entries of other platforms are never looked at.
    if (entry == platforms->end()) return std::optional<PlatformPackage>();
    if (!entry->is_object()) {
        return fail(manifest_error("the entry of \"" + std::string(platform) +
                                   "\" in \"platforms\" is not an object"));
    }
    const std::string where = " of \"" + std::string(platform) + "\"";
    auto url = required_text(*entry, "url", where);
    if (!url) return fail(std::move(url).error());
    auto signature = required_text(*entry, "signature", where);
    if (!signature) return fail(std::move(signature).error());
    return std::optional<PlatformPackage>(PlatformPackage{std::move(*url), std::move(*signature)});
}

Result<Manifest, UpdateError> read_manifest(const Json& document, std::string_view platform) {
    // Rules out arrays and bare values first, so that the member lookups below work on an object.
    if (!document.is_object()) return fail(manifest_error("it is not a JSON object"));
    auto version_text = required_text(document, "version", "");
    if (!version_text) return fail(std::move(version_text).error());
    const std::optional<Version> version = parse_version(*version_text);
    if (!version) return fail(manifest_error("\"version\" is not a semantic version"));
    auto notes = optional_text(document, "notes");
    if (!notes) return fail(std::move(notes).error());
    auto pub_date = optional_text(document, "pub_date");
    if (!pub_date) return fail(std::move(pub_date).error());
    auto package = platform_package(document, platform);
    if (!package) return fail(std::move(package).error());
    // The version is kept both as the server wrote it and in its parsed form.
    return Manifest{std::move(*version_text), *version, std::move(*notes), std::move(*pub_date),
                    std::move(*package)};
}

}  // namespace

Result<Manifest, UpdateError> parse_manifest(std::string_view text, std::string_view platform) {
    try {
        // The parser's own message quotes the text it choked on, which is the server's, so it
        // is left out of ours.
        const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        // With exceptions off, a syntax error, or empty text, shows up as a discarded value
        // instead of a throw.
        if (document.is_discarded()) return fail(manifest_error("it is not valid JSON"));
        return read_manifest(document, platform);
    } catch (const std::exception&) {
        // Still needed although the parser does not throw on bad syntax: running out of memory,
        // for one, does throw, and callers expect a Result.
        return fail(manifest_error("it could not be read"));
    }
}

}  // namespace talvik::updater

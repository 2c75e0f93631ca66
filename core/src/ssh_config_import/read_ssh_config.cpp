/*
 * Takes a configuration from a path or from bytes to an import preview. A file is read under the
 * size limit and its bytes then follow the same route as bytes passed in directly: strict check,
 * UTF-8 check, conversion to profiles. The first step that fails ends the import with its error.
 */
#include "common/utf8.hpp"
#include "ssh_config_import/bounded_read.hpp"
#include "ssh_config_import/ssh_config_import.hpp"
#include "ssh_config_import/strict_check.hpp"

namespace talvik::ssh_config_import {

namespace {

SshConfigImportError invalid_data(std::string message) {
    return SshConfigImportError::io(IoError::invalid_data(std::move(message)));
}

// The byte offset of the first malformed UTF-8 sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        // The decoder moves pos itself, so the start of the sequence is kept for the report.
        if (!utf8::decode_next(bytes, pos)) {
            return start;
        }
    }
    return std::nullopt;
}

}  // namespace

ImportResult<model::ImportPreview> import_ssh_config_bytes(std::string_view bytes,
                                                           std::uint64_t keepalive_secs) {
    // Runs before the UTF-8 check, so text that fails both is reported with the strict check's
    // message.
    if (auto checked = check_ssh_config_strict(bytes); !checked) {
        return fail(invalid_data(std::move(checked.error().message)));
    }
    if (const auto offset = first_invalid_utf8(bytes)) {
        return fail(invalid_data("configuration is not valid UTF-8 (at byte " +
                                 std::to_string(*offset) + ")"));
    }
    return ssh_config_to_profiles(bytes, keepalive_secs);
}

ImportResult<model::ImportPreview> read_ssh_config(const std::filesystem::path& path,
                                                   std::uint64_t keepalive_secs) {
    auto read = read_regular_file(path, max_config_bytes);
    if (auto* error = std::get_if<std::error_code>(&read)) {
        return fail(SshConfigImportError::io(IoError::system(*error)));
    }
    if (std::holds_alternative<FileTooLarge>(read)) {
        return fail(SshConfigImportError::too_large());
    }
    if (std::holds_alternative<NotRegularFile>(read)) {
        return fail(invalid_data("not a regular file"));
    }
    // The three other alternatives have returned by now, so the string is the one left and
    // std::get cannot throw.
    return import_ssh_config_bytes(std::get<std::string>(read), keepalive_secs);
}

}  // namespace talvik::ssh_config_import

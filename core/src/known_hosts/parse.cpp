/*
 * Turns the text of known_hosts into entries, leaving out blank and comment lines. The text is cut
 * at line feeds; each line is trimmed, split into fields and checked before its fields are copied
 * into an entry. The first bad line ends the parse with its error, and the entries read so far are
 * dropped. Lines are numbered from 1 with skipped ones counted, so errors and entries point at the
 * right place in the file.
 */
#include <string>

#include "common/base64.hpp"
#include "common/utf8.hpp"
#include "known_hosts/known_hosts.hpp"

namespace talvik::known_hosts {

namespace {

constexpr std::string_view cert_authority_marker = "@cert-authority";
constexpr std::string_view revoked_marker = "@revoked";

// Splits at runs of Unicode white space; the line is already trimmed. Bytes that are not valid
// UTF-8 count as part of a field.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    std::size_t field_start = 0;
    bool in_field = false;
    while (pos < line.size()) {
        // decode_next moves pos past the character, so its first byte is kept here to end a field
        // before the white space or begin one at it.
        const std::size_t start = pos;
        const auto code_point = utf8::decode_next(line, pos);
        const bool space = code_point && utf8::is_white_space(*code_point);
        if (space && in_field) {
            fields.push_back(line.substr(field_start, start - field_start));
            in_field = false;
        } else if (!space && !in_field) {
            field_start = start;
            in_field = true;
        }
    }
    // A trimmed line ends inside a field, which the loop has not added yet. In "a  b" the loop
    // adds "a" at the first space, skips the second, and "b" is added here.
    if (in_field) {
        fields.push_back(line.substr(field_start));
    }
    return fields;
}

// Gives at least one name, and keeps empty ones: "a,,b" gives "a", "" and "b".
std::vector<std::string> split_host_names(std::string_view field) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = field.find(',', start);
        if (comma == std::string_view::npos) {
            names.emplace_back(field.substr(start));
            return names;
        }
        names.emplace_back(field.substr(start, comma - start));
        start = comma + 1;
    }
}

// Nothing for a blank or comment line.
Result<std::optional<KnownHostEntry>, KnownHostsError> parse_line(std::string_view raw,
                                                                  std::uint64_t line_number) {
    const std::string_view line = utf8::trim_white_space(raw);
    if (line.empty() || line.front() == '#') {
        return std::optional<KnownHostEntry>{};
    }
    const auto fields = split_fields(line);
    std::size_t next = 0;
    std::optional<std::string> marker;
    // The trimmed line is not empty, so there is a first field and it has a first character.
    if (fields[0].front() == '@') {
        if (fields[0] != cert_authority_marker && fields[0] != revoked_marker) {
            return fail(KnownHostsError::unknown_marker(line_number));
        }
        marker = std::string(fields[0]);
        next = 1;
    }
    // next is the index of the host field: 0, or 1 after a marker, which makes four fields the
    // minimum there. Fields after the key are ignored.
    if (fields.size() < next + 3) {
        return fail(
            KnownHostsError::invalid_line(line_number, std::string(invalid_fields_message)));
    }
    // Decoded only as a check. The entry keeps the text, which is what lookups compare.
    if (!base64_decode(fields[next + 2])) {
        return fail(
            KnownHostsError::invalid_line(line_number, std::string(invalid_base64_message)));
    }
    KnownHostEntry entry;
    entry.host_names = split_host_names(fields[next]);
    entry.algorithm = std::string(fields[next + 1]);
    entry.key = std::string(fields[next + 2]);
    entry.marker = std::move(marker);
    entry.line_number = line_number;
    return std::optional<KnownHostEntry>{std::move(entry)};
}

}  // namespace

Result<std::vector<KnownHostEntry>, KnownHostsError> parse_known_hosts(std::string_view text) {
    std::vector<KnownHostEntry> entries;
    std::uint64_t line_number = 0;
    std::size_t start = 0;
    // A final line feed starts no extra line: "a\nb\n" has two lines, and empty text has none.
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        const bool has_feed = feed != std::string_view::npos;
        std::string_view line = text.substr(start, has_feed ? feed - start : text.size() - start);
        if (has_feed && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        ++line_number;
        auto entry = parse_line(line, line_number);
        if (!entry) {
            return fail(std::move(entry).error());
        }
        // The outer result has succeeded; this tests the inner optional, which is empty for a
        // skipped line.
        if (*entry) {
            entries.push_back(std::move(**entry));
        }
        start = has_feed ? feed + 1 : text.size();
    }
    return entries;
}

}  // namespace talvik::known_hosts

/*
 * Converts between the pin file's text and KnownCertFile. Reading goes through a JSON tree: the
 * text is parsed, the tree is searched for too-deep markers, then read_file and read_entry fetch
 * their members through record_values and check type and width. The first problem ends the read
 * with a message naming its place, and no partial result is returned. Writing builds no tree and
 * streams the members in the order the array form expects.
 */
#include <array>
#include <limits>
#include <new>

#include "common/json_value.hpp"
#include "common/json_writer.hpp"
#include "common/utf8.hpp"
#include "rdp/session/certificates/rdp_known_certs.hpp"

namespace talvik::rdp {
namespace {

using json::Value;
using Type = Value::Type;

// A nested value beyond the parser's depth is kept as a marker; the file is refused wherever
// one stands, skipped members included.
bool holds_too_deep(const Value& value) {
    if (value.is(Type::TooDeep)) return true;
    // Both lists are walked without a type check, which relies on items() and members() being
    // callable on any kind of value.
    for (const Value& item : value.items()) {
        if (holds_too_deep(item)) return true;
    }
    for (const Value::Member& member : value.members()) {
        if (holds_too_deep(member.value)) return true;
    }
    return false;
}

std::string at(std::string_view where, const Value& value, std::string_view problem) {
    std::string message(where);
    message += ": ";
    message += problem;
    if (const json::Position position = value.position(); position.line != 0) {
        message += " at line " + std::to_string(position.line) + ", column " +
                   std::to_string(position.column);
    }
    return message;
}

template <class T>
Result<T, std::string> read_unsigned(const Value& value, std::string_view where) {
    // The type is tested first, so as_unsigned is called only on an unsigned value. The limit
    // comes from T: for a port, 65535 passes, while 65536 is refused before the cast could cut it
    // to 0.
    if (!value.is(Type::Unsigned) || value.as_unsigned() > std::numeric_limits<T>::max()) {
        return fail(at(where, value,
                       "expected an unsigned " + std::to_string(8 * sizeof(T)) +
                           "-bit integer, found " + value.describe()));
    }
    return static_cast<T>(value.as_unsigned());
}

Result<std::string, std::string> read_text(const Value& value, std::string_view where) {
    if (!value.is(Type::String)) {
        return fail(at(where, value, "expected a string, found " + value.describe()));
    }
    return value.as_string();
}

// Gathers the values of a record's members by position in `keys`, from an object (any order,
// others skipped, none twice) or from an array holding exactly the members in order.
template <std::size_t N>
Result<std::array<const Value*, N>, std::string> record_values(
    const Value& value, const std::array<std::string_view, N>& keys, std::string_view where) {
    // Null marks a member not seen yet, which the duplicate and missing checks below rely on. The
    // pointers lead into `value`, so the tree must outlive the result.
    std::array<const Value*, N> found{};
    if (value.is(Type::Array)) {
        // In the array form only the position tells the members apart, so the count must match
        // exactly: five values for an entry, two for the file.
        if (value.items().size() != N) {
            return fail(at(where, value,
                           "expected " + std::to_string(N) + " values in the array form, found " +
                               std::to_string(value.items().size())));
        }
        for (std::size_t i = 0; i < N; ++i) found[i] = &value.items()[i];
        return found;
    }
    if (!value.is(Type::Object)) {
        return fail(at(where, value, "expected an object or array, found " + value.describe()));
    }
    for (const Value::Member& member : value.members()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (member.key != keys[i]) continue;
            // Without this check the later of two `port` members would silently win.
            if (found[i] != nullptr) {
                return fail(at(where, member.value, "key `" + member.key + "` given twice"));
            }
            found[i] = &member.value;
        }
    }
    // Reports the first missing key in the order of `keys`, not of the text.
    for (std::size_t i = 0; i < N; ++i) {
        if (found[i] == nullptr) {
            return fail(at(where, value, "missing key `" + std::string(keys[i]) + "`"));
        }
    }
    return found;
}

// The order is part of the format: the array form is matched against it, and read_entry picks its
// values by index 0 to 4. Moving a key here means changing those indices as well.
constexpr std::array<std::string_view, 5> entry_keys{"host", "port", "fingerprint_sha256",
                                                     "first_seen", "last_seen"};
constexpr std::array<std::string_view, 2> file_keys{"schema_version", "entries"};

// Members are checked in the order of entry_keys, so of several bad ones the first in that order
// is reported, wherever it stands in the text.
Result<KnownCertEntry, std::string> read_entry(const Value& value, const std::string& where) {
    auto values = record_values(value, entry_keys, where);
    if (!values) return fail(std::move(values).error());
    const auto& v = *values;
    KnownCertEntry entry;
    auto host = read_text(*v[0], where + ".host");
    if (!host) return fail(std::move(host).error());
    auto port = read_unsigned<std::uint16_t>(*v[1], where + ".port");
    if (!port) return fail(std::move(port).error());
    auto fingerprint = read_text(*v[2], where + ".fingerprint_sha256");
    if (!fingerprint) return fail(std::move(fingerprint).error());
    auto first_seen = read_text(*v[3], where + ".first_seen");
    if (!first_seen) return fail(std::move(first_seen).error());
    auto last_seen = read_text(*v[4], where + ".last_seen");
    if (!last_seen) return fail(std::move(last_seen).error());
    return KnownCertEntry{std::move(*host), *port, std::move(*fingerprint), std::move(*first_seen),
                          std::move(*last_seen)};
}

Result<KnownCertFile, std::string> read_file(const Value& value) {
    auto values = record_values(value, file_keys, "rdp_known_certs");
    if (!values) return fail(std::move(values).error());
    KnownCertFile file;
    // Only the width is checked, not the number itself: a file with version 7 is accepted and
    // keeps its 7 when it is saved again.
    auto version = read_unsigned<std::uint32_t>(*(*values)[0], "schema_version");
    if (!version) return fail(std::move(version).error());
    file.schema_version = *version;
    const Value& entries = *(*values)[1];
    if (!entries.is(Type::Array)) {
        return fail(at("entries", entries, "expected an array, found " + entries.describe()));
    }
    file.entries.reserve(entries.items().size());
    // One bad entry refuses the whole file. Leaving it out instead would lose that pin for good at
    // the next save, which writes the loaded list back. Indices in messages count from 0.
    for (std::size_t i = 0; i < entries.items().size(); ++i) {
        auto entry = read_entry(entries.items()[i], "entries[" + std::to_string(i) + "]");
        if (!entry) return fail(std::move(entry).error());
        file.entries.push_back(std::move(*entry));
    }
    return file;
}

}  // namespace

Result<KnownCertFile, KnownCertParseError> parse_known_cert_file(std::string_view text) {
    try {
        // Owns the tree that the pointers of record_values lead into, so it has to stay alive
        // until read_file has copied the values out.
        auto document = json::parse(text);
        if (!document) {
            return fail(KnownCertParseError{std::move(document.error().message),
                                            document.error().out_of_memory});
        }
        // Has to come before read_file: record_values passes over unknown members without looking
        // inside, so a marker in one of them would go unnoticed.
        if (holds_too_deep(*document)) {
            return fail(KnownCertParseError{"arrays or objects nested deeper than " +
                                            std::to_string(json::max_depth) + " levels"});
        }
        auto file = read_file(*document);
        // out_of_memory keeps its default of false, as the text itself is at fault; load_resolved
        // then moves the file aside.
        if (!file) return fail(KnownCertParseError{std::move(file).error()});
        return std::move(*file);
    } catch (const std::bad_alloc&) {
        // The true flag is what keeps load_resolved from moving a possibly valid file aside.
        return fail(KnownCertParseError{"out of memory while reading the pin file", true});
    }
}

Result<std::string, std::string> serialise_known_cert_file(const KnownCertFile& file) {
    // All texts are checked before any output is built, so one invalid text refuses the whole
    // write, even if it belongs to an older entry.
    for (const KnownCertEntry& entry : file.entries) {
        for (const std::string* text :
             {&entry.host, &entry.fingerprint_sha256, &entry.first_seen, &entry.last_seen}) {
            if (!utf8::is_valid(*text)) return fail(std::string("a text is not valid UTF-8"));
        }
    }
    // Straight into the text, without a tree in between: a JSON tree allocates even to destroy
    // itself, which ends the process when memory has run out.
    try {
        std::string out;
        out.reserve(128);
        json::Writer writer(out, json::Layout::Pretty);
        writer.begin_object();
        writer.key("schema_version");
        writer.unsigned_integer(file.schema_version);
        writer.key("entries");
        writer.begin_array();
        // The key names must match entry_keys letter by letter, or the reader would refuse the
        // written file for a missing key. An empty list still writes `entries`, which the reader
        // requires.
        for (const KnownCertEntry& entry : file.entries) {
            writer.begin_object();
            writer.key("host");
            writer.string(entry.host);
            writer.key("port");
            writer.unsigned_integer(entry.port);
            writer.key("fingerprint_sha256");
            writer.string(entry.fingerprint_sha256);
            writer.key("first_seen");
            writer.string(entry.first_seen);
            writer.key("last_seen");
            writer.string(entry.last_seen);
            writer.end_object();
        }
        writer.end_array();
        writer.end_object();
        return out;
    } catch (const std::bad_alloc& error) {
        // Caught here rather than in guard_memory, so a shortage in this step reaches save as a
        // text and is reported as Kind::Json, not as Io.
        return fail(std::string(error.what()));
    }
}

}  // namespace talvik::rdp

/*
 * Turns host profiles, settings, import previews and connect requests into JSON, and reads all but
 * the previews back. Writers walk a record and emit its keys in a fixed order. Readers match a
 * parsed value against a Shape, the table of a record's keys, and call back with the index of the
 * field to store, so key tables and callbacks must stay in step. Records are accepted as objects
 * or as arrays in table order. The first problem ends the read, and its error travels up
 * unchanged. HostProfile::validate is a separate step that the readers do not call.
 */
#include "model/records/json_forms.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/json_writer.hpp"

namespace talvik::model {

namespace {

using json::Value;
using Type = Value::Type;
using Read = Result<void, JsonReadError>;

// ---------------------------------------------------------------------------------------------
// Writing

std::string_view protocol_name(HostProtocol protocol) {
    // The names must match those in protocol_names, where read_name looks them up; otherwise a
    // written profile would fail to load with an unknown name. A value other than rdp is written
    // as "ssh".
    return protocol == HostProtocol::rdp ? "rdp" : "ssh";
}

std::string_view security_name(RdpSecurityPolicy security) {
    // Tied to security_names in the same way.
    return security == RdpSecurityPolicy::tls_only ? "tls_only" : "nla_tls";
}

// Called by write_auth with the object open and `kind` just written, so each overload must first
// write the kind name as that key's value and may then add its own keys beside it. A private key
// gives {"kind":"private_key","path":"/k","save_passphrase":false}.
struct AuthWriter {
    json::Writer& w;
    void operator()(const AuthAuto&) const { w.string("auto"); }
    void operator()(const AuthAgent&) const { w.string("agent"); }
    void operator()(const AuthPassword& password) const {
        w.string("password");
        w.key("save_to_keyring");
        w.boolean(password.save_to_keyring);
    }
    void operator()(const AuthPrivateKey& key) const {
        w.string("private_key");
        w.key("path");
        w.string(key.path);
        w.key("save_passphrase");
        w.boolean(key.save_passphrase);
    }
};

void write_auth(json::Writer& w, const AuthConfig& auth) {
    w.begin_object();
    w.key("kind");
    std::visit(AuthWriter{w}, auth);
    w.end_object();
}

// An absent value is written as null and its key is kept; read_nullable turns the null back into
// an empty optional.
template <class T>
void write_optional_unsigned(json::Writer& w, const std::optional<T>& value) {
    if (value) {
        w.unsigned_integer(*value);
    } else {
        w.null();
    }
}

// Writes all seven keys whatever their values, so a setting left at its default is spelled out and
// does not depend on the reader's defaults later.
void write_rdp(json::Writer& w, const RdpConfig& rdp) {
    w.begin_object();
    w.key("domain");
    if (rdp.domain) {
        w.string(*rdp.domain);
    } else {
        w.null();
    }
    w.key("width");
    write_optional_unsigned(w, rdp.width);
    w.key("height");
    write_optional_unsigned(w, rdp.height);
    w.key("adaptive_resolution");
    w.boolean(rdp.adaptive_resolution);
    w.key("scale_percent");
    w.unsigned_integer(rdp.scale_percent);
    w.key("clipboard_enabled");
    w.boolean(rdp.clipboard_enabled);
    w.key("security");
    w.string(security_name(rdp.security));
    w.end_object();
}

// The keys must be spelled as in host_keys. One renamed only here would be skipped as unrecognised
// on reading, and its old name reported missing if it is among the required ones.
void write_host(json::Writer& w, const HostProfile& host) {
    w.begin_object();
    w.key("schema_version");
    w.unsigned_integer(host.schema_version);
    w.key("id");
    w.string(host.id);
    w.key("name");
    w.string(host.name);
    w.key("host");
    w.string(host.host);
    w.key("port");
    w.unsigned_integer(host.port);
    w.key("username");
    w.string(host.username);
    w.key("group");
    w.string(host.group);
    w.key("notes");
    w.string(host.notes);
    w.key("auth");
    write_auth(w, host.auth);
    w.key("keepalive_secs");
    w.unsigned_integer(host.keepalive_secs);
    w.key("protocol");
    w.string(protocol_name(host.protocol));
    w.key("rdp");
    // Depends on `rdp` alone and not on the protocol, so an ssh profile that carries RDP settings
    // keeps them through a write and a read.
    if (host.rdp) {
        write_rdp(w, *host.rdp);
    } else {
        w.null();
    }
    w.end_object();
}

void write_hosts(json::Writer& w, const std::vector<HostProfile>& hosts) {
    w.begin_array();
    for (const HostProfile& host : hosts) {
        write_host(w, host);
    }
    w.end_array();
}

void write_settings(json::Writer& w, const Settings& settings) {
    w.begin_object();
    w.key("schema_version");
    w.unsigned_integer(settings.schema_version);
    w.key("theme");
    w.string(settings.theme);
    w.key("default_keepalive_secs");
    w.unsigned_integer(settings.default_keepalive_secs);
    w.end_object();
}

// ---------------------------------------------------------------------------------------------
// Reading

// Where a value stands in the record being read, e.g. hosts[2].auth.kind; rendered only for an
// error text.
struct Path {
    // Points at a Path in a calling function, often a temporary. A Path must therefore not be
    // stored beyond the call it is passed to; errors keep the rendered text instead.
    const Path* parent = nullptr;
    std::string_view key;  // a member name, or the label of the root
    std::size_t index = 0;
    bool is_index = false;

    Path member(std::string_view name) const { return Path{this, name, 0, false}; }
    Path element(std::size_t i) const { return Path{this, {}, i, true}; }

    std::string text() const {
        // Recurses to the root and builds the text on the way back: "hosts", then "hosts[2]", then
        // "hosts[2].auth". An index is joined without a dot, and the root label has none before
        // it.
        std::string prefix = parent ? parent->text() : std::string();
        if (is_index) {
            return prefix + "[" + std::to_string(index) + "]";
        }
        return prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
    }
};

JsonReadError error_at(const Path& path, const Value& value, const std::string& problem) {
    std::string message = path.text() + ": " + problem;
    // A line of 0 is taken as no known position, and the message then ends after the problem.
    if (const json::Position where = value.position(); where.line != 0) {
        message +=
            " at line " + std::to_string(where.line) + ", column " + std::to_string(where.column);
    }
    return JsonReadError{std::move(message)};
}

JsonReadError wrong_type(const Path& path, const Value& value, std::string_view expected) {
    return error_at(path, value,
                    "expected " + std::string(expected) + ", found " + value.describe());
}

// Joins the typed readers to the Read that field callbacks return. On failure the target keeps its
// earlier value and the error is passed on. The result is moved from even if it is an lvalue, so
// callers hand in temporaries.
template <class T, class R>
Read assign(T& target, R&& result) {
    if (!result) {
        return fail(std::move(result.error()));
    }
    target = std::move(*result);
    return {};
}

Result<std::string, JsonReadError> read_text(const Value& value, const Path& path) {
    if (!value.is(Type::String)) {
        return fail(wrong_type(path, value, "a string"));
    }
    return value.as_string();
}

Result<bool, JsonReadError> read_boolean(const Value& value, const Path& path) {
    if (!value.is(Type::Boolean)) {
        return fail(wrong_type(path, value, "a boolean"));
    }
    return value.as_boolean();
}

// A Float whose literal has neither fraction nor exponent is an integer too large for 64 bits.
bool is_integer_literal(std::string_view literal) {
    return literal.find_first_of(".eE") == std::string_view::npos;
}

// The type tag decides before any conversion: 22.0, 1e2 and "22" are not integers, and a sign
// or a value beyond the width is out of range rather than wrapped or clamped.
template <class T>
Result<T, JsonReadError> read_integer(const Value& value, const Path& path) {
    // The range follows the field's type: for the 16-bit port 65535 is accepted, and 65536 is
    // reported as out of range 0 to 65535.
    constexpr std::uint64_t max = std::numeric_limits<T>::max();
    const auto out_of_range = [&] {
        return fail(error_at(path, value,
                             value.describe() + " is out of range 0 to " + std::to_string(max)));
    };
    switch (value.type()) {
        case Type::Unsigned:
            if (value.as_unsigned() <= max) {
                // The comparison above makes this cast lossless.
                return static_cast<T>(value.as_unsigned());
            }
            return out_of_range();
        case Type::Negative:
            return out_of_range();
        case Type::Float:
            // 18446744073709551616, one more than 64 bits can hold, is reported as out of range,
            // while 22.0 leaves the switch and gets the wrong type error.
            if (is_integer_literal(value.as_string())) {
                return out_of_range();
            }
            break;
        default:
            break;
    }
    return fail(
        wrong_type(path, value, "an unsigned " + std::to_string(8 * sizeof(T)) + "-bit integer"));
}

// Null gives a successful result that holds an empty optional, which is not the same as a failed
// result. The reader runs only on other values, and its error is passed on as it is.
template <class T, class Reader>
Result<std::optional<T>, JsonReadError> read_nullable(const Value& value, const Path& path,
                                                      Reader&& reader) {
    if (value.is(Type::Null)) {
        return std::optional<T>{};
    }
    auto result = reader(value, path);
    if (!result) {
        return fail(std::move(result.error()));
    }
    return std::optional<T>{std::move(*result)};
}

template <class E>
struct Name {
    std::string_view text;
    E value;
};

// Builds the list for error texts, such as `ssh`, `rdp`.
template <class E, std::size_t N>
std::string accepted_names(const std::array<Name<E>, N>& names) {
    std::string list;
    for (const Name<E>& name : names) {
        list += list.empty() ? "`" : ", `";
        list += name.text;
        list += '`';
    }
    return list;
}

// A name is a JSON string, or an object whose one key is the name and whose value is null.
template <class E, std::size_t N>
Result<E, JsonReadError> read_name(const Value& value, const Path& path,
                                   const std::array<Name<E>, N>& names) {
    // Points into the value being read, so the name is not copied.
    const std::string* text = nullptr;
    if (value.is(Type::String)) {
        text = &value.as_string();
    } else if (value.is(Type::Object) && value.members().size() == 1) {
        text = &value.members().front().key;
    } else {
        return fail(wrong_type(path, value, "a string naming one of " + accepted_names(names)));
    }
    for (const Name<E>& name : names) {
        if (name.text == *text) {
            // Checked only once the name has matched, so {"telnet":1} is reported as an unknown
            // name and {"ssh":1} as having something other than null.
            if (value.is(Type::Object) && !value.members().front().value.is(Type::Null)) {
                const Value& inner = value.members().front().value;
                return fail(error_at(
                    path, inner,
                    "expected null as the value of `" + *text + "`, found " + inner.describe()));
            }
            return name.value;
        }
    }
    return fail(error_at(path, value,
                         "unknown name " + json::quote_for_message(*text) + ", expected one of " +
                             accepted_names(names)));
}

// Names are compared exactly, so "SSH" is unknown. The order of the entries affects only the list
// in error texts.
constexpr std::array<Name<HostProtocol>, 2> protocol_names{{
    {"ssh", HostProtocol::ssh},
    {"rdp", HostProtocol::rdp},
}};

constexpr std::array<Name<RdpSecurityPolicy>, 2> security_names{{
    {"nla_tls", RdpSecurityPolicy::nla_tls},
    {"tls_only", RdpSecurityPolicy::tls_only},
}};

// Lets the kind be settled before an alternative of AuthConfig is built. The underscore is needed
// because auto is a keyword.
enum class AuthKind { auto_, agent, password, private_key };
constexpr std::array<Name<AuthKind>, 4> kind_names{{
    {"auto", AuthKind::auto_},
    {"agent", AuthKind::agent},
    {"password", AuthKind::password},
    {"private_key", AuthKind::private_key},
}};

// The keys of a record in written order. Only a leading run of them is required; the rest have
// reading defaults, which the record's default construction already holds.
struct Shape {
    // Used only in error texts.
    std::string_view record;
    std::span<const std::string_view> keys;
    // Both counts run from the front of `keys`, so a required key cannot stand after an optional
    // one, and neither count may exceed the table's length.
    std::size_t required_in_object;
    std::size_t required_in_array;
};

// Size of the `seen` table in read_object_fields, which is indexed by a key's place in its shape.
// It must be at least the length of the longest key table, now host_keys with 12; a key at index
// 16 would fall outside the array.
constexpr std::size_t max_keys = 16;

// These overloads let read_object_fields walk both an object's own members and the pointers to
// members that read_auth holds back.
const Value& member_value(const Value::Member& member) {
    return member.value;
}
const Value& member_value(const Value::Member* member) {
    return member->value;
}
const std::string& member_key(const Value::Member& member) {
    return member.key;
}
const std::string& member_key(const Value::Member* member) {
    return member->key;
}

// Keys in any order; unrecognised ones skipped whatever their value; a record key twice fails;
// afterwards the first missing required key in table order fails.
template <class Members, class ReadField>
Read read_object_fields(const Members& members, const Value& object, const Path& path,
                        const Shape& shape, ReadField& read_field) {
    std::array<bool, max_keys> seen{};
    for (const auto& member : members) {
        const std::string& key = member_key(member);
        std::size_t index = 0;
        while (index < shape.keys.size() && shape.keys[index] != key) {
            ++index;
        }
        if (index == shape.keys.size()) {
            continue;
        }
        const Value& value = member_value(member);
        // The second value is never read, and the error gives its position rather than that of the
        // first.
        if (seen[index]) {
            return fail(error_at(path, value, "key `" + key + "` given twice"));
        }
        seen[index] = true;
        // Fields are read in the order of the document, so a bad value is reported ahead of a
        // missing key.
        if (Read read = read_field(index, value, path.member(shape.keys[index])); !read) {
            return read;
        }
    }
    // For a HostProfile this covers indexes 0 to 9: an object without `rdp` (11) passes, one
    // without `auth` (8) fails.
    for (std::size_t index = 0; index < shape.required_in_object; ++index) {
        if (!seen[index]) {
            return fail(
                error_at(path, object, "missing key `" + std::string(shape.keys[index]) + "`"));
        }
    }
    return {};
}

std::string value_count(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " value" : " values");
}

// Values in table order; only trailing keys with a reading default may be left off. `leading`
// counts values before the fields (an AuthConfig's kind name) for the error text.
template <class ReadField>
Read read_array_fields(std::span<const Value> values, std::size_t leading, const Value& array,
                       const Path& path, const Shape& shape, ReadField& read_field) {
    // Both bounds are settled before a field is read, which keeps keys[index] below in range. An
    // RdpConfig array takes 3 to 7 values.
    if (values.size() < shape.required_in_array || values.size() > shape.keys.size()) {
        // Counting the kind name makes the numbers match what the user wrote: ["password"] gives
        // "expected 2 values in the array form of AuthConfig `password`, found 1".
        const std::size_t least = leading + shape.required_in_array;
        const std::size_t most = leading + shape.keys.size();
        const std::string expected =
            least == most ? value_count(least) : std::to_string(least) + " to " + value_count(most);
        return fail(error_at(path, array,
                             "expected " + expected + " in the array form of " +
                                 std::string(shape.record) + ", found " +
                                 std::to_string(leading + values.size())));
    }
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (Read read = read_field(index, values[index], path.member(shape.keys[index])); !read) {
            return read;
        }
    }
    return {};
}

// Picks the form by JSON type. The callback is taken by value, but the callbacks here capture by
// reference, so the copy still fills the caller's record.
template <class ReadField>
Read read_record(const Value& value, const Path& path, const Shape& shape, ReadField read_field) {
    if (value.is(Type::Object)) {
        return read_object_fields(value.members(), value, path, shape, read_field);
    }
    if (value.is(Type::Array)) {
        return read_array_fields(std::span<const Value>(value.items()), 0, value, path, shape,
                                 read_field);
    }
    return fail(wrong_type(path, value, std::string(shape.record) + " as an object or array"));
}

constexpr std::array<std::string_view, 1> password_keys{"save_to_keyring"};
// The password and private key kinds require all their own keys in both forms, even though the
// flags have defaults in the structs.
constexpr Shape password_shape{"AuthConfig `password`", password_keys, 1, 1};
constexpr std::array<std::string_view, 2> private_key_keys{"path", "save_passphrase"};
constexpr Shape private_key_shape{"AuthConfig `private_key`", private_key_keys, 2, 2};
constexpr std::array<std::string_view, 0> no_keys{};

// Reads the kind's own keys, either held back from the object or following the name in the
// array form.
template <class Fields>
Result<AuthConfig, JsonReadError> read_auth_fields(AuthKind kind, const Fields& fields,
                                                   const Value& container, const Path& path) {
    // The type of `fields` tells the two forms apart at compile time. A span of values is the
    // array form, where the 1 stands for the kind name already taken off; held member pointers are
    // the object form.
    const auto read = [&](const Shape& shape, auto& read_field) -> Read {
        if constexpr (std::is_same_v<Fields, std::span<const Value>>) {
            return read_array_fields(fields, 1, container, path, shape, read_field);
        } else {
            return read_object_fields(fields, container, path, shape, read_field);
        }
    };
    switch (kind) {
        case AuthKind::auto_:
        case AuthKind::agent: {
            if constexpr (std::is_same_v<Fields, std::span<const Value>>) {
                const std::string_view record =
                    kind == AuthKind::agent ? "AuthConfig `agent`" : "AuthConfig `auto`";
                const Shape shape{record, no_keys, 0, 0};
                // Exists only to satisfy the signature. With an empty key table a value after the
                // name fails the count check, so ["agent", true] is refused with "expected 1
                // value" before this could run.
                auto none = [](std::size_t, const Value&, const Path&) -> Read { return {}; };
                if (Read checked = read(shape, none); !checked) {
                    return fail(std::move(checked.error()));
                }
            }
            // In the object form every other key of these kinds is ignored.
            if (kind == AuthKind::agent) {
                return AuthConfig{AuthAgent{}};
            }
            return AuthConfig{AuthAuto{}};
        }
        case AuthKind::password: {
            AuthPassword password;
            // The index is ignored because password_keys has a single entry.
            auto field = [&](std::size_t, const Value& value, const Path& at) -> Read {
                return assign(password.save_to_keyring, read_boolean(value, at));
            };
            if (Read read_ok = read(password_shape, field); !read_ok) {
                return fail(std::move(read_ok.error()));
            }
            return AuthConfig{password};
        }
        case AuthKind::private_key: {
            AuthPrivateKey key;
            auto field = [&](std::size_t index, const Value& value, const Path& at) -> Read {
                // Index 0 is `path` in private_key_keys, and the only other index is
                // `save_passphrase`.
                if (index == 0) {
                    return assign(key.path, read_text(value, at));
                }
                return assign(key.save_passphrase, read_boolean(value, at));
            };
            if (Read read_ok = read(private_key_shape, field); !read_ok) {
                return fail(std::move(read_ok.error()));
            }
            return AuthConfig{std::move(key)};
        }
    }
    // Reached only if `kind` is none of the four enumerators, since each case returns.
    return AuthConfig{AuthAuto{}};
}

// `kind` may stand anywhere among the keys: the others are held back until the object ends.
Result<AuthConfig, JsonReadError> read_auth(const Value& value, const Path& path) {
    if (value.is(Type::Object)) {
        const Value* kind_value = nullptr;
        // Pointers into the value's own members, which stay valid because the value outlives this
        // call.
        std::vector<const Value::Member*> held;
        for (const Value::Member& member : value.members()) {
            if (member.key != "kind") {
                // Not judged yet, because the kind decides which keys are known: a `path` held
                // back here is read for `private_key` and skipped for `password`.
                held.push_back(&member);
            } else if (kind_value) {
                return fail(error_at(path, member.value, "key `kind` given twice"));
            } else {
                kind_value = &member.value;
            }
        }
        if (!kind_value) {
            return fail(error_at(path, value, "missing key `kind`"));
        }
        // The kind goes through read_name, so both "agent" and {"agent":null} are accepted, here
        // and in the array form.
        const auto kind = read_name(*kind_value, path.member("kind"), kind_names);
        if (!kind) {
            return fail(kind.error());
        }
        return read_auth_fields(*kind, held, value, path);
    }
    if (value.is(Type::Array)) {
        // Taking the front needs at least one element, so an empty array is turned away first with
        // its own message.
        if (value.items().empty()) {
            return fail(error_at(path, value,
                                 "expected the kind name as the first value of the array form "
                                 "of AuthConfig, found an empty array"));
        }
        const auto kind = read_name(value.items().front(), path.member("kind"), kind_names);
        if (!kind) {
            return fail(kind.error());
        }
        // Dropping the kind name makes index 0 the kind's first own key: in ["private_key", "/k",
        // false] it is the path.
        return read_auth_fields(*kind, std::span<const Value>(value.items()).subspan(1), value,
                                path);
    }
    return fail(wrong_type(path, value, "AuthConfig as an object or array"));
}

constexpr std::array<std::string_view, 7> rdp_keys{
    "domain",  "width", "height", "adaptive_resolution", "scale_percent", "clipboard_enabled",
    "security"};
// As an object, {} is enough and gives the defaults. As an array, domain, width and height must be
// present, if only as [null, null, null].
constexpr Shape rdp_shape{"RdpConfig", rdp_keys, 0, 3};

Result<RdpConfig, JsonReadError> read_rdp(const Value& value, const Path& path) {
    RdpConfig rdp;
    auto field = [&](std::size_t index, const Value& v, const Path& at) -> Read {
        // The cases are places in rdp_keys. Moving a key there without moving its case would send
        // the value to another field's reader.
        switch (index) {
            case 0:
                return assign(rdp.domain, read_nullable<std::string>(v, at, read_text));
            case 1:
                return assign(rdp.width,
                              read_nullable<std::uint16_t>(v, at, read_integer<std::uint16_t>));
            case 2:
                return assign(rdp.height,
                              read_nullable<std::uint16_t>(v, at, read_integer<std::uint16_t>));
            case 3:
                return assign(rdp.adaptive_resolution, read_boolean(v, at));
            case 4:
                return assign(rdp.scale_percent, read_integer<std::uint16_t>(v, at));
            case 5:
                return assign(rdp.clipboard_enabled, read_boolean(v, at));
            // Index 6, `security`; read_record passes no index beyond the table.
            default:
                return assign(rdp.security, read_name(v, at, security_names));
        }
    };
    if (Read read = read_record(value, path, rdp_shape, field); !read) {
        return fail(std::move(read.error()));
    }
    return rdp;
}

constexpr std::array<std::string_view, 12> host_keys{
    "schema_version", "id",    "name", "host",           "port",     "username",
    "group",          "notes", "auth", "keepalive_secs", "protocol", "rdp"};
// The first ten keys, up to `keepalive_secs`, are required in both forms. Without the last two the
// profile stays ssh with no RDP block. A new optional key belongs at the end, where it leaves the
// meaning of existing arrays unchanged.
constexpr Shape host_shape{"HostProfile", host_keys, 10, 10};

Result<HostProfile, JsonReadError> read_host(const Value& value, const Path& path) {
    // Filled locally and returned only when the whole record has been read, so a failure never
    // hands out a half-filled profile. Optional keys that are absent keep the values set here.
    HostProfile host;
    auto field = [&](std::size_t index, const Value& v, const Path& at) -> Read {
        switch (index) {
            case 0:
                return assign(host.schema_version, read_integer<std::uint32_t>(v, at));
            case 1:
                return assign(host.id, read_text(v, at));
            case 2:
                return assign(host.name, read_text(v, at));
            case 3:
                return assign(host.host, read_text(v, at));
            case 4:
                return assign(host.port, read_integer<std::uint16_t>(v, at));
            case 5:
                return assign(host.username, read_text(v, at));
            case 6:
                return assign(host.group, read_text(v, at));
            case 7:
                return assign(host.notes, read_text(v, at));
            case 8:
                // Nested records get `at` as their path, so an error inside them names the full
                // way down, as in hosts[2].auth.kind.
                return assign(host.auth, read_auth(v, at));
            case 9:
                return assign(host.keepalive_secs, read_integer<std::uint64_t>(v, at));
            case 10:
                return assign(host.protocol, read_name(v, at, protocol_names));
            default:
                // Null and a missing key both end as no RDP block, and a block is accepted
                // whatever the protocol.
                return assign(host.rdp, read_nullable<RdpConfig>(v, at, read_rdp));
        }
    };
    if (Read read = read_record(value, path, host_shape, field); !read) {
        return fail(std::move(read.error()));
    }
    return host;
}

// One bad host fails the whole list, and those read before it are dropped. The index in the error
// path counts from 0, so hosts[2] is the third entry. An empty array gives an empty list.
Result<std::vector<HostProfile>, JsonReadError> read_hosts(const Value& value, const Path& path) {
    if (!value.is(Type::Array)) {
        return fail(wrong_type(path, value, "an array of HostProfile"));
    }
    std::vector<HostProfile> hosts;
    hosts.reserve(value.items().size());
    for (std::size_t index = 0; index < value.items().size(); ++index) {
        auto host = read_host(value.items()[index], path.element(index));
        if (!host) {
            return fail(std::move(host.error()));
        }
        hosts.push_back(std::move(*host));
    }
    return hosts;
}

constexpr std::array<std::string_view, 3> settings_keys{"schema_version", "theme",
                                                        "default_keepalive_secs"};
// All three keys are required, so {} is refused for the first of them, `schema_version`.
constexpr Shape settings_shape{"Settings", settings_keys, 3, 3};

Result<Settings, JsonReadError> read_settings_at(const Value& value, const Path& path) {
    Settings settings;
    auto field = [&](std::size_t index, const Value& v, const Path& at) -> Read {
        switch (index) {
            case 0:
                return assign(settings.schema_version, read_integer<std::uint32_t>(v, at));
            case 1:
                return assign(settings.theme, read_text(v, at));
            default:
                return assign(settings.default_keepalive_secs, read_integer<std::uint64_t>(v, at));
        }
    };
    if (Read read = read_record(value, path, settings_shape, field); !read) {
        return fail(std::move(read.error()));
    }
    return settings;
}

constexpr std::array<std::string_view, 2> request_keys{"profile", "tab_id"};
constexpr Shape request_shape{"ConnectRequest", request_keys, 2, 2};

// A parse error keeps the parser's own message, with no record path added, and carries over the
// out_of_memory flag so that callers can tell that case apart.
Result<json::Value, JsonReadError> parse_text(std::string_view bytes) {
    auto document = json::parse(bytes);
    if (!document) {
        return fail(
            JsonReadError{std::move(document.error().message), document.error().out_of_memory});
    }
    return std::move(*document);
}

}  // namespace

// The parsed document lives until the records are built. They own copies of its strings, so the
// result does not refer back to it or to `bytes`.
Result<std::vector<HostProfile>, JsonReadError> parse_host_list_json(std::string_view bytes) {
    auto document = parse_text(bytes);
    if (!document) {
        return fail(std::move(document.error()));
    }
    return read_host_list(*document);
}

// Shares write_hosts with serialize_host_list_json, so the two differ in layout only and a new key
// reaches both.
void write_host_list_pretty_json(const std::vector<HostProfile>& hosts, std::string& out) {
    json::Writer writer(out, json::Layout::Pretty);
    write_hosts(writer, hosts);
}

std::string serialize_host_list_json(const std::vector<HostProfile>& hosts) {
    std::string out;
    json::Writer writer(out, json::Layout::Compact);
    write_hosts(writer, hosts);
    return out;
}

Result<Settings, JsonReadError> parse_settings_json(std::string_view bytes) {
    auto document = parse_text(bytes);
    if (!document) {
        return fail(std::move(document.error()));
    }
    return read_settings(*document);
}

// As with the host list, the compact form below differs only in layout.
void write_settings_pretty_json(const Settings& settings, std::string& out) {
    json::Writer writer(out, json::Layout::Pretty);
    write_settings(writer, settings);
}

std::string serialize_settings_json(const Settings& settings) {
    std::string out;
    json::Writer writer(out, json::Layout::Compact);
    write_settings(writer, settings);
    return out;
}

// Profiles go through write_hosts and so have the form that read_host_list accepts. Both arrays
// are written even when empty.
std::string serialize_import_preview_json(const ImportPreview& preview) {
    std::string out;
    json::Writer writer(out, json::Layout::Compact);
    writer.begin_object();
    writer.key("profiles");
    write_hosts(writer, preview.profiles);
    writer.key("skipped");
    writer.begin_array();
    for (const std::string& note : preview.skipped) {
        writer.string(note);
    }
    writer.end_array();
    writer.end_object();
    return out;
}

std::string serialize_host_profile_json(const HostProfile& profile) {
    std::string out;
    json::Writer writer(out, json::Layout::Compact);
    write_host(writer, profile);
    return out;
}

// The label is the root of error paths: a bad port is reported at profile.port here, but at
// request.profile.port when the profile is part of a connect request.
Result<HostProfile, JsonReadError> read_host_profile(const json::Value& value) {
    return read_host(value, Path{nullptr, "profile"});
}

Result<std::vector<HostProfile>, JsonReadError> read_host_list(const json::Value& value) {
    return read_hosts(value, Path{nullptr, "hosts"});
}

// Both keys are required. The form is chosen anew at each level, so a request given as an array
// may hold its profile as an object.
Result<ConnectRequest, JsonReadError> read_connect_request(const json::Value& value) {
    ConnectRequest request;
    auto field = [&](std::size_t index, const Value& v, const Path& at) -> Read {
        if (index == 0) {
            return assign(request.profile, read_host(v, at));
        }
        return assign(request.tab_id, read_text(v, at));
    };
    if (Read read = read_record(value, Path{nullptr, "request"}, request_shape, field); !read) {
        return fail(std::move(read.error()));
    }
    return request;
}

// Takes a value that is already parsed; parse_settings_json ends here too, so both routes apply
// the same rules and the same "settings" label.
Result<Settings, JsonReadError> read_settings(const json::Value& value) {
    return read_settings_at(value, Path{nullptr, "settings"});
}

}  // namespace talvik::model

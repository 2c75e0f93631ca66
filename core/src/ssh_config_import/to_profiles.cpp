/*
 * Turns the text of a client configuration into proposed host profiles and a list of notes.
 * ssh_config_to_profiles feeds the lines in file order to on_line, whose handlers change one
 * shared ImportState: the open host block, the defaults of `Host *` and the notes. A Host or Match
 * line closes the open block through end_block, which has to run once more after the last line.
 * Defaults are merged only after the whole text has been read, so a `Host *` block counts for
 * hosts above it as well as below.
 */
#include <algorithm>
#include <cstdio>
#include <optional>
#include <variant>

#include "ssh_config_import/config_lines.hpp"
#include "ssh_config_import/ssh_config_import.hpp"

namespace talvik::ssh_config_import {

namespace {

struct HostEntry {
    std::string id;
    std::string alias;
    std::string host_name;
    std::optional<std::string> user;
    std::optional<std::string> identity_file;
    std::optional<std::uint16_t> port;
};

struct Defaults {
    std::optional<std::string> user;
    std::optional<std::string> identity_file;
    std::optional<std::uint16_t> port;
};

// "invalid Port for " + the alias of finished[entry]. Kept as a reference until the end: a long
// alias repeated in one note per Port line could otherwise take far more memory than the file.
struct InvalidPortNote {
    std::size_t entry;
};
using Note = std::variant<std::string, InvalidPortNote>;

// The state of one import while its lines are read.
struct ImportState {
    std::vector<HostEntry> finished;
    std::optional<HostEntry> current;  // becomes finished[finished.size()]
    // True only from a Host line of stars to the next Host or Match line. While this is false and
    // current is empty, as before the first Host line or under a skipped pattern, User, Port and
    // IdentityFile are dropped.
    bool wildcard_block = false;
    Defaults defaults;
    std::vector<Note> notes;

    void end_block() {
        if (current) {
            finished.push_back(std::move(*current));
            current.reset();
        }
        wildcard_block = false;
    }
};

// FNV-1a, 32 bits: stable across runs, so importing a file twice proposes the same identifiers.
std::string host_id(std::string_view alias) {
    std::uint32_t hash = 0x811C9DC5u;
    for (const char c : alias) {
        // The cast keeps a byte above 0x7F from being sign-extended where char is signed, which
        // would change the upper 24 bits and make the identifier depend on the platform. The alias
        // "a" (0x61) gives e40c292c, so its identifier is ssh-config-e40c292c.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash));
    return "ssh-config-" + std::string(digits);
}

// An optional "+" and ASCII digits (leading zeros allowed) naming 1 to 65535; nothing else.
std::optional<std::uint16_t> usable_port(std::string_view value) {
    if (!value.empty() && value.front() == '+') {
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so number is at most 65535 before the next multiplication and
        // cannot overflow, however long the value is: "65536" reaches 6553, then 65536, and is
        // refused, while "+0022" gives 22.
        if (number > 65535) {
            return std::nullopt;
        }
    }
    if (number == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(number);
}

// A Host line whose words are all "*" (at least one).
bool is_wildcard_value(std::string_view value) {
    const auto words = split_words(value);
    return !words.empty() && std::all_of(words.begin(), words.end(),
                                         [](std::string_view word) { return word == "*"; });
}

void on_host(ImportState& state, std::string_view value) {
    state.end_block();
    if (is_wildcard_value(value)) {
        state.notes.push_back("Host " + std::string(value) +
                              " skipped as a host entry (safe defaults inherited)");
        state.wildcard_block = true;
        return;
    }
    // One pattern character anywhere in the value leaves out the whole line, so `Host web !db`
    // proposes nothing for web either.
    if (value.find_first_of("*?!") != std::string_view::npos) {
        state.notes.push_back("Host " + std::string(value) + " skipped because it is a pattern");
        return;
    }
    // The host name starts as the alias, so a block without a HostName line connects to the alias
    // itself.
    state.current = HostEntry{host_id(value), std::string(value), std::string(value), {}, {}, {}};
}

// The first value wins, both for a host and for the defaults.
void set_once(std::optional<std::string>& field, std::string_view value) {
    if (!value.empty() && !field) {
        field = std::string(value);
    }
}

void on_user_or_identity(ImportState& state, bool is_user, std::string_view value) {
    if (state.wildcard_block) {
        set_once(is_user ? state.defaults.user : state.defaults.identity_file, value);
    } else if (state.current) {
        set_once(is_user ? state.current->user : state.current->identity_file, value);
    }
}

void on_port(ImportState& state, std::string_view value) {
    const auto port = usable_port(value);
    if (state.wildcard_block) {
        if (!port) {
            state.notes.push_back("invalid Port for Host *");
        } else if (!state.defaults.port) {
            state.defaults.port = port;
        }
    } else if (state.current) {
        if (!port) {
            // The entry is still open, so this is the index end_block will give it: with two
            // finished hosts the note holds 2. The note is added even when the block already has a
            // usable port.
            state.notes.push_back(InvalidPortNote{state.finished.size()});
        } else if (!state.current->port) {
            state.current->port = port;
        }
    }
}

bool is_left_out_keyword(std::string_view key) {
    return key == "match" || key == "include" || key == "proxyjump" || key == "proxycommand" ||
           key == "localcommand" || key == "remotecommand";
}

void on_line(ImportState& state, const ConfigLine& line) {
    if (line.key == "host") {
        on_host(state, line.value);
    } else if (line.key == "hostname") {
        if (state.current && !line.value.empty()) {
            state.current->host_name = std::string(line.value);
        }
    } else if (line.key == "user" || line.key == "identityfile") {
        on_user_or_identity(state, line.key == "user", line.value);
    } else if (line.key == "port") {
        on_port(state, line.value);
    } else if (is_left_out_keyword(line.key)) {
        state.notes.push_back(line.key + " skipped");
        // What follows a Match line is conditional on the Match, not on the Host block before
        // it; handing it to that host would import settings the user never gave it.
        if (line.key == "match") {
            state.end_block();
        }
    }
}

model::HostProfile to_profile(const HostEntry& entry, const Defaults& defaults,
                              std::uint64_t keepalive_secs) {
    model::HostProfile profile;
    profile.schema_version = 1;
    profile.id = entry.id;
    profile.name = entry.alias;
    profile.host = entry.host_name;
    // The host's own port comes first, then that of `Host *`, then 22: with `Port 2200` under
    // `Host *`, a host without a Port line gets 2200.
    profile.port = entry.port.value_or(defaults.port.value_or(22));
    profile.username = entry.user.value_or(defaults.user.value_or("root"));
    profile.keepalive_secs = keepalive_secs;
    profile.protocol = model::HostProtocol::ssh;
    const auto& identity_file = entry.identity_file ? entry.identity_file : defaults.identity_file;
    if (identity_file) {
        profile.auth = model::AuthPrivateKey{*identity_file, false};
    } else {
        profile.auth = model::AuthAuto{};
    }
    return profile;
}

}  // namespace

ImportResult<model::ImportPreview> ssh_config_to_profiles(std::string_view text,
                                                          std::uint64_t keepalive_secs) {
    ImportState state;
    for (const ConfigLine& line : config_lines(text)) {
        on_line(state, line);
    }
    // No Host line follows the last block, so it is closed here; otherwise its host would be
    // missing and an InvalidPortNote for it would index past the end of finished.
    state.end_block();

    model::ImportPreview preview;
    preview.profiles.reserve(state.finished.size());
    for (const HostEntry& entry : state.finished) {
        model::HostProfile profile = to_profile(entry, state.defaults, keepalive_secs);
        // One host that does not validate fails the whole import, and the profiles built before it
        // are discarded.
        if (auto valid = profile.validate(); !valid) {
            return fail(SshConfigImportError::io(
                IoError::invalid_data(std::string(valid.error().message()))));
        }
        preview.profiles.push_back(std::move(profile));
    }
    preview.skipped.reserve(state.notes.size());
    for (Note& note : state.notes) {
        if (auto* port_note = std::get_if<InvalidPortNote>(&note)) {
            preview.skipped.push_back("invalid Port for " + state.finished[port_note->entry].alias);
        } else {
            preview.skipped.push_back(std::move(std::get<std::string>(note)));
        }
    }
    return preview;
}

}  // namespace talvik::ssh_config_import

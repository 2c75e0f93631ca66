#pragma once

// Import of hosts from an OpenSSH client configuration. The import is a preview: it reads the
// file and proposes host profiles together with notes on what it left out; nothing is stored.
//
// Only host blocks with an alias, HostName, User, Port and IdentityFile, and the defaults of a
// `Host *` block are imported. Match, Include and the keywords that run commands or route the
// connection are reported with a note; everything else is passed over. Before the hosts are
// read, the file must pass a strict syntax check against the keywords OpenSSH's client
// documents, so that a file with unknown keywords or broken syntax is refused as a whole rather
// than half-imported. Include is never followed and no command is run.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "common/result.hpp"
#include "model/records/host_profile.hpp"

namespace talvik::ssh_config_import {

// Larger files are refused; a file of exactly this size is read.
inline constexpr std::size_t max_config_bytes = 1048576;

// An input/output error: either the system's error, or "invalid data" for a file whose contents
// cannot be used (syntax refused, not UTF-8, an imported host that is not valid).
struct IoError {
    enum class Kind { System, InvalidData };
    Kind kind = Kind::System;
    std::error_code code;  // the system's error; empty for InvalidData
    std::string text;      // what the user reads after "I/O error: "

    static IoError system(std::error_code error);
    static IoError invalid_data(std::string message);
};

struct SshConfigImportError {
    struct TooLarge {};
    struct Io {
        IoError error;
    };
    std::variant<TooLarge, Io> kind;

    static SshConfigImportError too_large() { return {TooLarge{}}; }
    static SshConfigImportError io(IoError error) { return {Io{std::move(error)}}; }
};

template <class T>
using ImportResult = Result<T, SshConfigImportError>;

// "configuration is too large", or "I/O error: " followed by the error's text.
std::string fmt_ssh_config_import_error(const SshConfigImportError& error);

// Reads the configuration file at `path` (a regular file of at most max_config_bytes) and
// proposes its hosts, each with the given keepalive.
ImportResult<model::ImportPreview> read_ssh_config(const std::filesystem::path& path,
                                                   std::uint64_t keepalive_secs);

// What read_ssh_config does once it holds the file's bytes: the strict syntax check, the UTF-8
// check, then ssh_config_to_profiles. Touches no file.
ImportResult<model::ImportPreview> import_ssh_config_bytes(std::string_view bytes,
                                                           std::uint64_t keepalive_secs);

// Proposes the hosts of a configuration text with the import's own line reader; no syntax check.
ImportResult<model::ImportPreview> ssh_config_to_profiles(std::string_view text,
                                                          std::uint64_t keepalive_secs);

// The user's configuration file below a home folder: home/.ssh/config; without an argument,
// below the user's home folder (USERPROFILE, else HOME, else ".").
std::filesystem::path default_ssh_config_path(const std::filesystem::path& home);
std::filesystem::path default_ssh_config_path();

}  // namespace talvik::ssh_config_import

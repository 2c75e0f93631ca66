#pragma once

// The error of the hosts.json and settings.json stores. Its text is what a host or settings
// command reports to the interface.

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace talvik::model {

struct StoreError {
    // An operating-system input/output failure.
    struct Io {
        std::error_code error;
    };
    // The JSON writer failed.
    struct Json {
        std::string message;
    };
    // The file did not parse and was moved to `backup`; `reason` is the reader's text.
    struct Corrupt {
        std::filesystem::path backup;
        std::string reason;
    };
    // A stored or to-be-stored profile breaks a validation rule.
    struct InvalidProfile {
        std::string message;
    };
    // The file did not parse and was deliberately left where it is (the start-up load), so
    // that a later load can still back it up and report it.
    struct CorruptInPlace {
        std::filesystem::path file;
        std::string reason;
    };

    std::variant<Io, Json, Corrupt, InvalidProfile, CorruptInPlace> kind;

    std::string message() const;
};

std::string fmt_store_error(const StoreError& error);

}  // namespace talvik::model

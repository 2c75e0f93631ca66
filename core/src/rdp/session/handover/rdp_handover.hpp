#pragma once

// Handing a saved RDP host to the system's own remote-desktop client instead of opening a
// session in the application: a short connection file in the .rdp text format in the temporary
// folder, the client started with it, and the file removed two seconds later.
//
// On Linux the client is the first of `remmina` (opened with "-c <file>") and `xfreerdp`
// ("<file>" and a certificate option) found on PATH. It is started directly with an argument
// vector, never through a shell, with standard input from /dev/null. Started from a desktop, no
// one could answer a question on a terminal, so xfreerdp is told how to decide on the server's
// certificate: the one pinned for the host and port, and nothing else, when there is a pin;
// otherwise its own first-use trust, which refuses a certificate that changed since. The launch
// watches the client while the file lives (two seconds): a client that exits with a failure in
// that time is reported, not taken for a success. After that the client runs on its own; a
// background thread removes the file and reaps the client when it exits, so that no zombie is
// left.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.hpp"
#include "model/records/host_profile.hpp"

namespace talvik::rdp {

enum class MstscErrorKind : std::uint8_t {
    Unavailable = 0,  // no system client, or it could not be started
    UnsafeField = 1,  // a value may not stand in a line of the connection file
    TempFile = 2,     // the connection file could not be made
};

struct MstscError {
    MstscErrorKind kind = MstscErrorKind::Unavailable;
    // The underlying system error, which the message does not show.
    std::error_code system_error;
    std::string detail;
};

// The message of a kind, UTF-8: "系统 mstsc 不可用", "mstsc 配置字段包含控制字符",
// "无法生成 mstsc 临时文件".
std::string_view mstsc_error_message(MstscErrorKind kind);

// Not empty, no control character (U+0000 to U+001F, U+007F to U+009F), no double quote.
bool rdp_value_is_safe(std::string_view text);

// The nine lines of the connection file, each ended by a line feed. host, username and a set
// domain are checked in that order; the first unsafe one is UnsafeField. The host must also be
// a host name or an address literal (in brackets or not), as for a session of our own: the
// client would read a host beginning with "/" as a Unix socket and one beginning with "|" as an
// inherited descriptor.
Result<std::string, MstscError> rdp_file_text(const model::HostProfile& profile,
                                              const model::RdpConfig& rdp);

// The program to start and its arguments after argv[0].
struct RdpClientCommand {
    std::filesystem::path program;
    std::string name;  // argv[0]
    std::vector<std::string> arguments;
};

// xfreerdp's certificate option: "/cert:deny,fingerprint:sha256:<hex>" for a pinned fingerprint
// ("SHA256:" and base64, as pinned), "/cert:tofu,deny" without a pin, "/cert:deny" when the pin
// file could not be read.
std::string xfreerdp_certificate_option(const std::optional<std::string>& pinned,
                                        bool pins_readable = true);

// The client for `file` found in `search_path` (folders separated by ":", an empty entry meaning
// the current folder), or nothing when neither client is there. xfreerdp also gets
// `certificate_option`.
std::optional<RdpClientCommand> find_rdp_client(std::string_view search_path,
                                                const std::filesystem::path& file,
                                                std::string_view certificate_option = {});

struct HandOverOptions {
    std::string search_path;            // where the client is looked for
    std::filesystem::path temp_folder;  // where the connection file is written
    // The pin file whose pins decide on the server's certificate; none when empty.
    std::filesystem::path known_certs_path;
    // How long the file lives, and how long the launch watches the client for an early failure.
    std::chrono::milliseconds cleanup_delay{2000};
    // Runs the clean-up (wait, remove the file, reap the client) in the background; the default
    // starts a detached thread.
    std::function<void(std::function<void()>)> start_cleanup;
};

// PATH of the process (the system's default path when unset), the system's temporary folder,
// the user's pin file, 2 seconds, a detached thread.
HandOverOptions default_hand_over_options();

// Writes the file, starts the client with it and returns the file's path once the client has
// run for the file's lifetime or ended well within it. UnsafeField writes nothing and starts
// nothing; a client that is missing, cannot be started or exits with a failure while the file
// lives is Unavailable and leaves no file behind.
Result<std::filesystem::path, MstscError> launch_mstsc(const model::HostProfile& profile,
                                                       const model::RdpConfig& rdp);
Result<std::filesystem::path, MstscError> launch_mstsc(const model::HostProfile& profile,
                                                       const model::RdpConfig& rdp,
                                                       const HandOverOptions& options);

}  // namespace talvik::rdp

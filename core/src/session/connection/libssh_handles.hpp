#pragma once

// Owning handles for the libssh objects a session holds, so that every exit path frees them.

#include <libssh/libssh.h>

#include <memory>
#include <string>

namespace talvik::session {

struct SshSessionDeleter {
    void operator()(ssh_session session) const noexcept {
        ssh_disconnect(session);
        ssh_free(session);
    }
};
struct SshChannelDeleter {
    void operator()(ssh_channel channel) const noexcept { ssh_channel_free(channel); }
};
struct SshKeyDeleter {
    void operator()(ssh_key key) const noexcept { ssh_key_free(key); }
};
struct SshStringDeleter {
    void operator()(ssh_string text) const noexcept { ssh_string_free(text); }
};

using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionDeleter>;
using SshChannelPtr = std::unique_ptr<ssh_channel_struct, SshChannelDeleter>;
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyDeleter>;
using SshStringPtr = std::unique_ptr<ssh_string_struct, SshStringDeleter>;

// libssh's last error text for the session; kept for diagnostics only.
inline std::string ssh_error_text(ssh_session session) {
    const char* text = ssh_get_error(session);
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace talvik::session

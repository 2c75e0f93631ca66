#pragma once

// The method set of an authentication: the methods the server's most recent failure reply said
// can continue. Only the three methods this client uses are kept.

#include <optional>
#include <string_view>

namespace talvik::session {

struct MethodSet {
    bool password = false;
    bool publickey = false;
    bool keyboard_interactive = false;

    // The set libssh reports as a mask of SSH_AUTH_METHOD_* bits.
    static MethodSet from_libssh(int mask);
    bool contains(std::string_view method) const;

    friend bool operator==(const MethodSet&, const MethodSet&) = default;
};

// True when no failure reply has come yet, or the last one allowed the method.
bool methods_allow(const std::optional<MethodSet>& methods, std::string_view method);

}  // namespace talvik::session

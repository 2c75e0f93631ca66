#include "session/authentication/auth_methods.hpp"

#include <libssh/libssh.h>

namespace talvik::session {

MethodSet MethodSet::from_libssh(int mask) {
    MethodSet set;
    set.password = (mask & SSH_AUTH_METHOD_PASSWORD) != 0;
    set.publickey = (mask & SSH_AUTH_METHOD_PUBLICKEY) != 0;
    set.keyboard_interactive = (mask & SSH_AUTH_METHOD_INTERACTIVE) != 0;
    return set;
}

bool MethodSet::contains(std::string_view method) const {
    if (method == "password") {
        return password;
    }
    if (method == "publickey") {
        return publickey;
    }
    if (method == "keyboard-interactive") {
        return keyboard_interactive;
    }
    return false;
}

bool methods_allow(const std::optional<MethodSet>& methods, std::string_view method) {
    return !methods || methods->contains(method);
}

}  // namespace talvik::session

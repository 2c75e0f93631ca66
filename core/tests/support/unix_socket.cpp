/*
 * Tests a Unix socket path with one blocking connect and no retry, so waiting for a server takes
 * repeated calls.
 */
#include "support/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace talvik::testing {

bool accepts_unix_connections(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The last byte stays zero from the {} above as terminator: with Linux's 108-byte sun_path,
    // 107 characters fit.
    if (text.size() >= sizeof(address.sun_path)) return false;
    std::copy(text.begin(), text.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // On success the server sees a client that leaves without sending anything.
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

}  // namespace talvik::testing

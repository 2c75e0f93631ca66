/*
 * Picks loopback ports for test programs and tells from the kernel's socket table whether one is
 * being listened on. Neither function keeps a socket open or connects to anything.
 */
#include "rdp_server/loopback_ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace talvik::testing {

// Binds to port 0 so that the kernel chooses, reads the number back and closes the socket, leaving
// the port free for the caller's program.
Result<std::uint16_t, std::string> free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // close() may overwrite errno, so the cause is saved first.
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        return fail(std::string("bind: ") + std::strerror(saved));
    }
    return ntohs(address.sin_port);
}

bool loopback_port_listening(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        // "  sl  local_address rem_address   st ...", addresses as hex "0100007F:0D3D".
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        // State 0A is a listening socket; established connections on the same port do not count.
        if (colon == std::string::npos || state != "0A") {
            continue;
        }
        const std::string address = local.substr(0, colon);
        const auto local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
        // The port is plain hex, 0D3D being 3389, but the address bytes are in little-endian
        // order: 0100007F is 127.0.0.1.
        if (local_port == port && (address == "0100007F" || address == "00000000")) {
            return true;
        }
    }
    return false;
}

}  // namespace talvik::testing

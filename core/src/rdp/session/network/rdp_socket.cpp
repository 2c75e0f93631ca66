/*
 * Closes, moves and duplicates the connection's descriptor and reads the kernel's count of bytes
 * sent on it; -1 marks an object that owns nothing.
 */
#include "rdp/session/network/rdp_socket.hpp"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace talvik::rdp {

RdpSocket& RdpSocket::operator=(RdpSocket&& other) noexcept {
    if (this != &other) {
        // Without the self-check, a self-move would close the descriptor and then keep its dead
        // number.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RdpSocket::~RdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

RdpSocket RdpSocket::duplicate() const {
    if (fd_ < 0) return RdpSocket();
    // A failed fcntl returns -1, so the result is simply invalid.
    return RdpSocket(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

std::optional<std::uint64_t> tcp_bytes_sent(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // Older kernels fill a shorter structure.
    if (length < offsetof(tcp_info, tcpi_bytes_sent) + sizeof info.tcpi_bytes_sent) {
        return std::nullopt;
    }
    return info.tcpi_bytes_sent;
}

}  // namespace talvik::rdp

#pragma once

// The session's own TCP connection to the server, as a plain descriptor: the session connects it
// and hands it to the RDP stack, which then owns it. The descriptor is close-on-exec from its
// creation, so that no program started by this process inherits the connection.

#include <cstdint>
#include <optional>
#include <utility>

namespace talvik::rdp {

class RdpSocket {
  public:
    RdpSocket() = default;
    explicit RdpSocket(int fd) : fd_(fd) {}
    RdpSocket(RdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    RdpSocket& operator=(RdpSocket&& other) noexcept;
    RdpSocket(const RdpSocket&) = delete;
    RdpSocket& operator=(const RdpSocket&) = delete;
    ~RdpSocket();

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // A second close-on-exec descriptor of the same connection; invalid on failure.
    RdpSocket duplicate() const;

  private:
    int fd_ = -1;
};

// How many bytes of data the system has sent on the connection so far, retransmissions
// included; none when the system does not say.
std::optional<std::uint64_t> tcp_bytes_sent(int fd);

}  // namespace talvik::rdp

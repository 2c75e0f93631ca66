#pragma once

// Waits for an SSH connection's socket through a private epoll set of its own, in which the
// socket is armed for one report at a time. A socket registered with Asio's reactor directly is
// watched for as long as it is open, so every segment that arrives wakes the reactor's thread,
// and the workers it hands the report to, whether anything waits or not: during a flood of output
// that is several thread wake-ups per packet. Here the reactor watches only the private set,
// which reports nothing until the socket is armed again.
//
// A wait for reading may also ask for a number of bytes (the socket's low-water mark): the kernel
// then reports, and wakes anyone, only once that many have arrived (or the peer has closed or
// failed). relax() takes the mark back to one byte after the wait, since libssh's own polling of
// the socket honours it too.

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace talvik::session {

class SocketReadiness {
  public:
    // Watches `socket_fd`, which stays owned by the caller and must outlive this object.
    static Result<SocketReadiness, std::string> make(const asio::any_io_executor& executor,
                                                     int socket_fd);

    SocketReadiness(SocketReadiness&&) noexcept = default;
    SocketReadiness& operator=(SocketReadiness&&) noexcept = default;
    SocketReadiness(const SocketReadiness&) = delete;
    SocketReadiness& operator=(const SocketReadiness&) = delete;

    // Arms one report: when the socket can be read (`read`; with at least `low_water` bytes),
    // written (`write`), or has failed. An earlier report that nobody waited for and that no
    // longer holds does not count. False when the socket or the set refused it.
    bool arm(bool read, bool write, int low_water = 1);
    // Takes the low-water mark back to one byte.
    bool relax();

    // Waits for the armed report; `handler(std::error_code)` runs through its own executor.
    template <class Handler>
    auto async_wait(Handler&& handler) {
        return set_.async_wait(asio::posix::descriptor_base::wait_read,
                               std::forward<Handler>(handler));
    }

    // Ends the waits; their handlers see operation_aborted.
    void cancel();

  private:
    SocketReadiness(asio::posix::stream_descriptor set, int socket_fd)
        : set_(std::move(set)), socket_fd_(socket_fd) {}

    bool set_low_water(int bytes);

    asio::posix::stream_descriptor set_;
    int socket_fd_;
    int low_water_ = 1;
};

}  // namespace talvik::session

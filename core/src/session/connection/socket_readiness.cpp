#include "session/connection/socket_readiness.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace talvik::session {

Result<SocketReadiness, std::string> SocketReadiness::make(const asio::any_io_executor& executor,
                                                           int socket_fd) {
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) {
        return fail("epoll: " + std::system_category().message(errno));
    }
    // Registered disarmed: a one-shot entry with nothing asked for reports nothing.
    epoll_event entry{};
    entry.events = EPOLLONESHOT;
    if (::epoll_ctl(set, EPOLL_CTL_ADD, socket_fd, &entry) != 0) {
        const int error = errno;
        ::close(set);
        return fail("epoll: " + std::system_category().message(error));
    }
    return SocketReadiness(asio::posix::stream_descriptor(executor, set), socket_fd);
}

bool SocketReadiness::set_low_water(int bytes) {
    if (bytes == low_water_) {
        return true;
    }
    if (::setsockopt(socket_fd_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0) {
        return false;
    }
    low_water_ = bytes;
    return true;
}

bool SocketReadiness::relax() {
    return set_low_water(1);
}

bool SocketReadiness::arm(bool read, bool write, int low_water) {
    if (!set_low_water(read ? std::max(low_water, 1) : 1)) {
        return false;
    }
    // A report that came in while nobody waited needs no draining: the set checks its entries
    // again whenever it is asked whether it is ready.
    const int set = set_.native_handle();
    epoll_event entry{};
    entry.events = EPOLLONESHOT | (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    return ::epoll_ctl(set, EPOLL_CTL_MOD, socket_fd_, &entry) == 0;
}

void SocketReadiness::cancel() {
    std::error_code ignored;
    set_.cancel(ignored);
}

}  // namespace talvik::session

/*
 * Plays the server side of an RDP connection up to a chosen stage, then leaves the client waiting
 * or closes. One thread accepts clients in turn and runs play_stages() on each: an optional
 * negotiation, then an optional TLS handshake, with results going to the recorder. Connections
 * that got through are parked in connections_ under mutex_, unread, until drop_connections() or
 * the destructor closes them. Client sockets are non-blocking and waits go through wait_for(),
 * which also watches a pipe, so the destructor can interrupt a stage.
 */
#include "rdp_server/silent_tcp_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace talvik::testing {

namespace {

// TPKT, X.224 Connection Confirm and RDP_NEG_RSP ([MS-RDPBCGR] 2.2.1.2) with the selected
// protocol in the last four bytes.
std::array<unsigned char, 19> negotiation_response(std::uint32_t protocol) {
    // The protocol goes out lowest byte first: 2 becomes 02 00 00 00.
    return {0x03,
            0x00,
            0x00,
            0x13,
            0x0e,
            0xd0,
            0x00,
            0x00,
            0x12,
            0x34,
            0x00,
            0x02,
            0x00,
            0x08,
            0x00,
            static_cast<unsigned char>(protocol & 0xff),
            static_cast<unsigned char>((protocol >> 8) & 0xff),
            static_cast<unsigned char>((protocol >> 16) & 0xff),
            static_cast<unsigned char>((protocol >> 24) & 0xff)};
}

// SSL_free does not close a socket given with SSL_set_fd, so both steps are needed. No TLS closing
// alert is sent; the client just sees the TCP connection end.
void close_connection(int fd, SSL* tls) {
    if (tls) {
        SSL_free(tls);
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

Result<std::unique_ptr<SilentTcpListener>, std::string> SilentTcpListener::start(
    const SilentListenerOptions& options, RdpServerRecorder& recorder) {
    std::unique_ptr<SilentTcpListener> listener(new SilentTcpListener(options, recorder));
    if (!options.certificate_file.empty()) {
        if (auto prepared = listener->prepare_tls(); !prepared) {
            return fail(prepared.error());
        }
    }
    listener->listen_fd_ =
        ::socket(options.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener->listen_fd_ < 0) {
        return fail(std::string("socket: ") + std::strerror(errno));
    }
    // Lets a fixed port be bound again while connections of a stopped server linger in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(listener->listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (options.ipv6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = htons(options.port);
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v4.sin_port = htons(options.port);
        length = sizeof v4;
    }
    // getsockname() overwrites address with the bound one, so a requested port 0 is replaced by
    // the port the kernel chose before it is read below.
    if (::bind(listener->listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener->listen_fd_, 16) != 0 ||
        ::getsockname(listener->listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(std::string("cannot listen: ") + std::strerror(errno));
    }
    listener->port_ = ntohs(options.ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                         : reinterpret_cast<sockaddr_in&>(address).sin_port);
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    listener->wake_read_ = wake[0];
    listener->wake_write_ = wake[1];
    // Started last, since the loop uses the socket and the pipe. After an earlier failure there is
    // no thread to join and the destructor only releases what exists.
    listener->thread_ = std::thread([raw = listener.get()] { raw->accept_loop(); });
    return listener;
}

SilentTcpListener::~SilentTcpListener() {
    if (thread_.joinable()) {
        // Nothing reads this byte, so the pipe stays readable and later wait_for() calls return
        // false too. The thread must end before the descriptors it polls are closed.
        const char stop = 1;
        (void)!::write(wake_write_, &stop, 1);
        thread_.join();
    }
    drop_connections();
    for (int fd : {listen_fd_, wake_read_, wake_write_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (tls_context_) {
        SSL_CTX_free(tls_context_);
    }
}

Result<void, std::string> SilentTcpListener::prepare_tls() {
    tls_context_ = SSL_CTX_new(TLS_server_method());
    if (!tls_context_ ||
        SSL_CTX_use_certificate_file(tls_context_, options_.certificate_file.c_str(),
                                     SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_context_, options_.key_file.c_str(), SSL_FILETYPE_PEM) !=
            1) {
        return fail(std::string("cannot set up TLS for the silent listener"));
    }
    // TLS 1.3 session tickets would follow the handshake: the client is to hear nothing more.
    SSL_CTX_set_num_tickets(tls_context_, 0);
    return {};
}

// Closes the parked connections only; one still in play_stages() belongs to the accept thread
// until it is pushed.
void SilentTcpListener::drop_connections() {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
        close_connection(connection.fd, connection.tls);
    }
    connections_.clear();
}

void SilentTcpListener::accept_loop() {
    while (true) {
        if (!wait_for(listen_fd_, POLLIN)) {
            return;
        }
        Connection connection;
        // Non-blocking, so that recv, send and SSL_accept return instead of blocking where the
        // pipe could not wake them.
        connection.fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection.fd < 0) {
            continue;
        }
        const int id = recorder_.add_connection();
        const bool played = play_stages(connection, id);
        // Taken only after the stages are over, so drop_connections() need not wait for a slow
        // client. A connection kept here stays open with nobody reading it.
        std::lock_guard lock(mutex_);
        if (played && !options_.close_after_tls) {
            connections_.push_back(connection);
        } else {
            close_connection(connection.fd, connection.tls);
        }
    }
}

// Returns true when the configured stages are complete, at once for a server that answers nothing,
// and false when the client fails or the listener stops; the caller then closes the connection.
bool SilentTcpListener::play_stages(Connection& connection, int id) {
    if (!options_.answer_negotiation) {
        return true;
    }
    const auto response = negotiation_response(options_.selected_protocol);
    if (!read_negotiation_request(connection.fd) ||
        !write_all(connection.fd, response.data(), response.size())) {
        return false;
    }
    recorder_.update(id, [&](RdpConnectionRecord& r) {
        r.security = options_.selected_protocol == 2 ? "nla" : "tls";
    });
    if (!tls_context_) {
        return true;
    }
    if (!handshake(connection)) {
        return false;
    }
    // Null when the client sent no server name; recorded as an empty string.
    const char* name = SSL_get_servername(connection.tls, TLSEXT_NAMETYPE_host_name);
    recorder_.update(id, [&](RdpConnectionRecord& r) { r.tls_server_name = name ? name : ""; });
    return true;
}

// Waits until `fd` is ready or the listener stops (false).
bool SilentTcpListener::wait_for(int fd, short events) {
    while (true) {
        std::array<pollfd, 2> ready{{{fd, events, 0}, {wake_read_, POLLIN, 0}}};
        if (::poll(ready.data(), ready.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready[1].revents != 0) {
            return false;
        }
        // Errors and hang-ups count as ready as well; the call that follows on the socket reports
        // them.
        if (ready[0].revents != 0) {
            return true;
        }
    }
}

// The whole TPKT of the client's Connection Request, whatever it holds.
bool SilentTcpListener::read_negotiation_request(int fd) {
    std::array<unsigned char, 4> header{};
    std::size_t have = 0;
    std::size_t total = header.size();
    std::array<unsigned char, 512> rest{};
    while (have < total) {
        if (!wait_for(fd, POLLIN)) {
            return false;
        }
        unsigned char* into =
            have < header.size() ? header.data() + have : rest.data() + (have - header.size());
        // Asks for no more than the packet still lacks, so bytes after it stay in the socket for
        // SSL_accept.
        const std::size_t want = have < header.size() ? header.size() - have : total - have;
        const ssize_t n = ::recv(fd, into, want, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (n > 0) {
            have += static_cast<std::size_t>(n);
        }
        if (have == header.size() && total == header.size()) {
            // Bytes 2 and 3 hold the whole length, header included, high byte first: 0x00 0x13
            // gives 19, so 15 more bytes go into rest. Lengths under 4 or over 4 + 512 = 516 are
            // refused.
            total = std::size_t{header[2]} << 8 | header[3];
            if (total < header.size() || total > header.size() + rest.size()) {
                return false;
            }
        }
    }
    return true;
}

bool SilentTcpListener::write_all(int fd, const unsigned char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        if (!wait_for(fd, POLLOUT)) {
            return false;
        }
        // May send only a part, so the loop goes on from sent. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE, which by default would end the test process.
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        }
    }
    return true;
}

bool SilentTcpListener::handshake(Connection& connection) {
    // Stored at once, so that close_connection() in accept_loop() frees it if the handshake fails.
    connection.tls = SSL_new(tls_context_);
    if (!connection.tls || SSL_set_fd(connection.tls, connection.fd) != 1) {
        return false;
    }
    while (true) {
        const int done = SSL_accept(connection.tls);
        if (done == 1) {
            return true;
        }
        const int error = SSL_get_error(connection.tls, done);
        // The handshake can need either direction; SSL_accept is called again once the socket is
        // ready for the one it asked for.
        if (error == SSL_ERROR_WANT_READ) {
            if (!wait_for(connection.fd, POLLIN)) return false;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            if (!wait_for(connection.fd, POLLOUT)) return false;
        } else {
            return false;
        }
    }
}

}  // namespace talvik::testing

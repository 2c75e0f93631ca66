#pragma once

// Part of the test server: a loopback listener for the client's time limits and for servers that
// give up. It accepts every connection and then falls silent, either at once, or after answering
// the security negotiation, or after the TLS handshake as well; it never reads another byte. Or
// it closes the connection right after the TLS handshake. It records the TLS server name (SNI)
// each client sent.

#include <openssl/ssl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "rdp_server/rdp_test_recorder.hpp"

namespace talvik::testing {

struct SilentListenerOptions {
    // 0: a free port.
    std::uint16_t port = 0;
    // Answer the X.224 Connection Request with a negotiation response first.
    bool answer_negotiation = false;
    // The protocol the response selects: 1 TLS, 2 CredSSP (NLA).
    std::uint32_t selected_protocol = 1;
    // Then run the TLS handshake with this certificate and key (empty: stop after the answer).
    std::filesystem::path certificate_file;
    std::filesystem::path key_file;
    // Close each connection as soon as its TLS handshake is done.
    bool close_after_tls = false;
    // Listen on ::1 instead of 127.0.0.1.
    bool ipv6 = false;
};

class SilentTcpListener {
  public:
    // Each accepted connection is added to `recorder`.
    static Result<std::unique_ptr<SilentTcpListener>, std::string> start(
        const SilentListenerOptions& options, RdpServerRecorder& recorder);

    SilentTcpListener(const SilentTcpListener&) = delete;
    SilentTcpListener& operator=(const SilentTcpListener&) = delete;
    // Closes the listener and every connection it accepted.
    ~SilentTcpListener();

    std::uint16_t port() const { return port_; }
    // Closes the accepted connections (the listener stays).
    void drop_connections();

  private:
    struct Connection {
        int fd = -1;
        SSL* tls = nullptr;
    };

    SilentTcpListener(const SilentListenerOptions& options, RdpServerRecorder& recorder)
        : options_(options), recorder_(recorder) {}
    Result<void, std::string> prepare_tls();
    void accept_loop();
    // Runs the stages the options ask for; false when the client or a stop ended them early.
    bool play_stages(Connection& connection, int id);
    bool wait_for(int fd, short events);
    bool read_negotiation_request(int fd);
    bool write_all(int fd, const unsigned char* data, std::size_t size);
    bool handshake(Connection& connection);

    SilentListenerOptions options_;
    RdpServerRecorder& recorder_;
    SSL_CTX* tls_context_ = nullptr;
    int listen_fd_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<Connection> connections_;
    std::thread thread_;
};

}  // namespace talvik::testing

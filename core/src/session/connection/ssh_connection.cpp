/*
 * Opens an SSH connection and takes it as far as a server key that has been checked. open_tcp lets
 * Asio resolve and connect, takes the socket away from it, and gives SocketReadiness one
 * descriptor and libssh a duplicate. handshake then steps ssh_connect through drive, which parks
 * in wait_socket whenever libssh needs the network, and passes the server's key to
 * verify_server_key. The trusted key is kept so that server_key_unchanged can compare against it
 * after later key exchanges.
 */
#include "session/connection/ssh_connection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "common/base64.hpp"
#include "runtime/tcp_connect.hpp"

namespace talvik::session {
namespace {

using OpenOutcome = Result<std::unique_ptr<SshConnection>, SessionError>;

// The key's wire form. libssh 0.10 gives it only as base64.
std::vector<std::uint8_t> public_blob(ssh_key key) {
    char* text = nullptr;
    // Failure gives an empty blob, which verify_server_key turns into a rejected key, so a key
    // that cannot be exported does not pass the check.
    if (ssh_pki_export_pubkey_base64(key, &text) != SSH_OK || text == nullptr) {
        return {};
    }
    auto blob = base64_decode(text);
    ssh_string_free_char(text);
    return blob ? std::move(*blob) : std::vector<std::uint8_t>{};
}

}  // namespace

// libssh keeps the address of counter_, so the object must stay where it was built; it is not
// copyable and is handed out through a unique_ptr.
SshConnection::SshConnection(agent::OwnedFd socket, SocketReadiness readiness,
                             SshSessionPtr session, int libssh_fd)
    : socket_(std::move(socket)),
      readiness_(std::move(readiness)),
      session_(std::move(session)),
      libssh_fd_(libssh_fd) {
    ssh_set_counters(session_.get(), &counter_, nullptr);
}

// Decides who closes the duplicate. If libssh has already closed it, the number may belong to
// another open file by now, and closing it again would hit that one. After this body readiness_
// goes before socket_, as its watched descriptor must outlive it.
SshConnection::~SshConnection() {
    // Asked before the session goes: libssh forgets the descriptor once it has closed it.
    const bool still_held = ssh_get_fd(session_.get()) == libssh_fd_;
    verified_key_.reset();
    // Comes before the close below because ssh_disconnect may still send its goodbye through the
    // descriptor.
    session_.reset();
    // Before handshake() runs, libssh has not taken up the descriptor and may not report it as its
    // own; handed_over_ covers that case.
    if (still_held || !handed_over_) {
        ::close(libssh_fd_);
    }
}

// `config`, `host` and `username` are references used by a coroutine that suspends, so the caller
// must keep them alive until it finishes.
asio::awaitable<OpenOutcome> SshConnection::open_tcp(asio::any_io_executor executor,
                                                     const ClientConfig& config,
                                                     const std::string& host, std::uint16_t port,
                                                     const std::string& username) {
    asio::ip::tcp::resolver resolver(executor);
    const std::string service = std::to_string(port);
    std::error_code resolve_error;
    // redirect_error turns a failed lookup into a code that is tested below instead of an
    // exception.
    auto endpoints = co_await resolver.async_resolve(
        host, service, asio::redirect_error(asio::use_awaitable, resolve_error));
    if (resolve_error) {
        co_return fail(SessionError::ssh("resolve: " + resolve_error.message()));
    }
    asio::ip::tcp::socket socket(executor);
    const std::error_code connect_error =
        co_await runtime::connect_close_on_exec(socket, endpoints);
    if (connect_error) {
        co_return fail(SessionError::ssh("connect: " + connect_error.message()));
    }

    SshSessionPtr session(ssh_new());
    if (!session) {
        co_return fail(SessionError::ssh("ssh_new failed"));
    }
    if (auto applied = apply_client_config(session.get(), config, username); !applied) {
        co_return fail(SessionError::ssh(std::move(applied).error()));
    }
    // From here on the socket is no longer Asio's: its reactor would report every segment.
    std::error_code release_error;
    agent::OwnedFd own(socket.release(release_error));
    if (!own.valid()) {
        co_return fail(SessionError::ssh("release: " + release_error.message()));
    }
    auto readiness = SocketReadiness::make(executor, own.get());
    if (!readiness) {
        co_return fail(SessionError::ssh(std::move(readiness).error()));
    }
    // libssh closes the descriptor it is given when the session ends; we keep our own.
    int fd = ::fcntl(own.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        co_return fail(SessionError::ssh("dup: " + std::system_category().message(errno)));
    }
    // No object owns `fd` until the SshConnection exists, so a refusal here has to close it by
    // hand.
    if (ssh_options_set(session.get(), SSH_OPTIONS_FD, &fd) != SSH_OK) {
        ::close(fd);
        co_return fail(SessionError::ssh(ssh_error_text(session.get())));
    }
    // Makes ssh_connect answer SSH_AGAIN instead of blocking the thread; drive depends on that
    // answer to know when to wait.
    ssh_set_blocking(session.get(), 0);
    std::unique_ptr<SshConnection> connection(
        new SshConnection(std::move(own), std::move(*readiness), std::move(session), fd));
    co_return connection;
}

asio::awaitable<Result<void, SessionError>> SshConnection::handshake(SshClientHandler& handler) {
    ssh_session session = session_.get();
    // Set before the first ssh_connect, since from then on libssh may close the descriptor itself
    // and the destructor has to go by what ssh_get_fd reports.
    handed_over_ = true;
    const int connected = co_await drive([session] { return ssh_connect(session); });
    // A cancelled wait ends here too: drive_cancelled is -1000, not SSH_OK, so it becomes a
    // handshake error.
    if (connected != SSH_OK) {
        co_return fail(SessionError::ssh("handshake: " + ssh_error_text(session)));
    }
    ssh_key offered = nullptr;
    if (ssh_get_server_publickey(session, &offered) != SSH_OK || offered == nullptr) {
        co_return fail(SessionError::ssh("no server key: " + ssh_error_text(session)));
    }
    // Owned at once, so the key is freed on every exit below, including a refusal.
    SshKeyPtr key(offered);
    const char* type_name = ssh_key_type_to_char(ssh_key_type(offered));
    std::string algorithm = type_name != nullptr ? type_name : "";
    std::vector<std::uint8_t> blob = public_blob(offered);
    auto verdict = co_await verify_server_key(handler, std::move(algorithm), std::move(blob));
    if (!verdict) {
        co_return fail(std::move(verdict).error());
    }
    if (*verdict != ServerKeyVerdict::trust) {
        co_return fail(SessionError::ssh("server key refused"));
    }
    // Stored only after a trust verdict; until then server_key_unchanged() answers false.
    verified_key_ = std::move(key);
    co_return Result<void, SessionError>{};
}

// Waits for one direction at a time: with output queued it arms for writing only, otherwise for
// reading only. The default low-water mark of one byte applies, so a single byte is enough to end
// a read wait.
asio::awaitable<bool> SshConnection::wait_socket() {
    const bool write = output_pending();
    if (!readiness_.arm(!write, write)) {
        co_return false;
    }
    std::error_code error;
    co_await readiness_.async_wait(asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
}

// Fails closed: with no verified key, or none to be had from libssh, the answer is false. Only the
// public parts are compared, and ssh_key_cmp gives 0 for equal keys.
bool SshConnection::server_key_unchanged() const {
    if (!verified_key_) {
        return false;
    }
    ssh_key current = nullptr;
    if (ssh_get_server_publickey(session_.get(), &current) != SSH_OK || current == nullptr) {
        return false;
    }
    SshKeyPtr owned(current);
    return ssh_key_cmp(current, verified_key_.get(), SSH_KEY_CMP_PUBLIC) == 0;
}

}  // namespace talvik::session

/*
 * Runs an in-process RDP endpoint for tests, on a FreeRDP listener in the rdp mode and on a
 * SilentTcpListener in the others. start() prepares certificate, SAM file and stop event, then
 * opens the socket and starts a listener thread, which gives each accepted client a peer with its
 * own thread. The public methods change the shared RdpServerState under its mutex where later
 * clients need the change, then broadcast a command to the peers. Teardown ends the listener
 * thread first, then the peer threads, then releases the handles they used.
 */
#include "rdp_server/rdp_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <freerdp/listener.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <winpr/synch.h>

#include <array>
#include <thread>

#include "rdp_server/freerdp_server_library.hpp"
#include "rdp_server/rdp_server_state.hpp"
#include "rdp_server/rdp_test_peer.hpp"
#include "rdp_server/silent_tcp_listener.hpp"
#include "support/temp_folder.hpp"

namespace talvik::testing {

class RdpTestServer::Impl {
  public:
    explicit Impl(const RdpTestServerOptions& options) { state_.options = options; }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { stop(); }

    Result<void, std::string> start();
    void stop();
    void broadcast(const RdpPeerCommand& command);
    Result<void, std::string> replace_certificate(RdpCertificateKind kind);

    RdpServerState& state() { return state_; }
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_.path(); }
    SilentTcpListener* silent() const { return silent_.get(); }

  private:
    Result<void, std::string> start_silent();
    Result<void, std::string> open_listener();
    void listen_loop();
    static BOOL on_peer_accepted(freerdp_listener* listener, freerdp_peer* client);

    TempFolder folder_{"talvik-rdp-server-"};
    RdpServerState state_;
    int certificates_made_ = 0;
    std::uint16_t port_ = 0;
    freerdp_listener* listener_ = nullptr;
    std::thread listener_thread_;
    std::unique_ptr<SilentTcpListener> silent_;

    // The thread runs peer->run(), so it has to be joined before the peer is destroyed; stop()
    // does both in that order.
    struct Connection {
        std::unique_ptr<RdpTestPeer> peer;
        std::thread thread;
    };
    // Guards connections_ and stopped_, which the listener thread shares with the threads that
    // call broadcast() and stop().
    std::mutex connections_mutex_;
    std::vector<Connection> connections_;
    bool stopped_ = false;
};

// In the rdp mode the certificate and SAM file are in place before open_listener() lets the first
// client in. A failing step returns early, and ~Impl releases what was made so far through stop().
Result<void, std::string> RdpTestServer::Impl::start() {
    const auto& options = state_.options;
    state_.folder = folder_.path();
    if (options.mode != RdpServerMode::rdp) {
        return start_silent();
    }
    prepare_freerdp_server_library();
    state_.paints = options.drawing;
    if (!options.clipboard_text.empty()) {
        state_.clipboard_text = options.clipboard_text;
    }
    if (auto made = replace_certificate(options.certificate); !made) {
        return made;
    }
    state_.sam_file = folder_ / "sam";
    if (auto written =
            write_sam_file(state_.sam_file, options.username, options.password, options.domain);
        !written) {
        return written;
    }
    // Manual reset: once set it stays set, so listen_loop() can test it a second time after its
    // wait has returned.
    state_.stop_event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!state_.stop_event) {
        return fail(std::string("cannot create the stop event"));
    }
    return open_listener();
}

Result<void, std::string> RdpTestServer::Impl::start_silent() {
    const auto& options = state_.options;
    SilentListenerOptions silent;
    silent.port = options.port;
    silent.answer_negotiation = options.mode != RdpServerMode::silent;
    // tls_only gives 1; nla and nla_or_tls both give 2, which the listener records as "nla".
    silent.selected_protocol = options.security == RdpServerSecurity::tls_only ? 1 : 2;
    silent.close_after_tls = options.mode == RdpServerMode::close_after_tls;
    silent.ipv6 = options.ipv6;
    // Only these two modes hand over certificate files. Without them the listener creates no TLS
    // context and goes no further than the negotiation answer, which is what
    // stall_after_negotiation relies on.
    if (options.mode == RdpServerMode::stall_after_tls ||
        options.mode == RdpServerMode::close_after_tls) {
        if (auto made = replace_certificate(options.certificate); !made) {
            return made;
        }
        silent.certificate_file = state_.certificate.certificate_file;
        silent.key_file = state_.certificate.key_file;
    }
    auto started = SilentTcpListener::start(silent, state_.recorder);
    if (!started) {
        return fail(started.error());
    }
    silent_ = std::move(*started);
    port_ = silent_->port();
    return {};
}

Result<void, std::string> RdpTestServer::Impl::replace_certificate(RdpCertificateKind kind) {
    // Each call uses a new base name: server-1 at start, server-2 for the first replacement. If
    // making the certificate fails, state_.certificate keeps its old value.
    ++certificates_made_;
    auto made = make_rdp_certificate(folder_.path(), "server-" + std::to_string(certificates_made_),
                                     kind, "talvik-rdp-test");
    if (!made) {
        return fail(made.error());
    }
    std::lock_guard lock(state_.mutex);
    state_.certificate = std::move(*made);
    return {};
}

Result<void, std::string> RdpTestServer::Impl::open_listener() {
    listener_ = freerdp_listener_new();
    if (!listener_) {
        return fail(std::string("cannot create the listener"));
    }
    listener_->param1 = this;
    listener_->PeerAccepted = on_peer_accepted;
    // A numeric address: FreeRDP resolves nothing then.
    if (!listener_->Open(listener_, "127.0.0.1", state_.options.port)) {
        return fail("cannot listen on 127.0.0.1 port " + std::to_string(state_.options.port));
    }
    std::array<void*, 32> descriptors{};
    int count = 0;
    if (!listener_->GetFileDescriptor(listener_, descriptors.data(), &count) || count < 1) {
        return fail(std::string("the listener has no socket"));
    }
    // FreeRDP returns the descriptor number itself, cast to a pointer. Close-on-exec keeps
    // programs launched by the tests from inheriting the listening socket.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(descriptors[0]));
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(std::string("cannot read the listening port"));
    }
    // With port 0 in the options the kernel picks the port, so it has to be read back from the
    // bound socket. The thread starts last, when listener_ and port_ are set.
    port_ = ntohs(address.sin_port);
    listener_thread_ = std::thread([this] { listen_loop(); });
    return {};
}

void RdpTestServer::Impl::listen_loop() {
    while (true) {
        std::array<HANDLE, 32> handles{};
        DWORD count = 0;
        handles[count++] = state_.stop_event;
        count += listener_->GetEventHandles(listener_, &handles[count], handles.size() - count);
        const DWORD status = WaitForMultipleObjects(count, handles.data(), FALSE, INFINITE);
        // The wait also returns for the listener's handles, so the stop event is tested on its own
        // with a zero timeout; stopping wins when both are signalled.
        if (status == WAIT_FAILED || WaitForSingleObject(state_.stop_event, 0) == WAIT_OBJECT_0) {
            return;
        }
        if (!listener_->CheckFileDescriptor(listener_)) {
            return;
        }
    }
}

BOOL RdpTestServer::Impl::on_peer_accepted(freerdp_listener* listener, freerdp_peer* client) {
    auto& server = *static_cast<Impl*>(listener->param1);
    // Held through the push, so broadcast() sees either no entry or a complete one, and nothing is
    // added once stopped_ is set.
    std::lock_guard lock(server.connections_mutex_);
    if (server.stopped_) {
        return FALSE;
    }
    auto peer = std::make_unique<RdpTestPeer>(server.state_, client);
    // Moving the unique_ptr into the vector, or the vector growing, leaves the peer at the same
    // address, so the thread can use this pointer until stop() joins it.
    RdpTestPeer* raw = peer.get();
    server.connections_.push_back({std::move(peer), std::thread([raw] { raw->run(); })});
    return TRUE;
}

// Entries stay in connections_ until stop(), so post() also reaches peers whose run() has already
// returned. With a silent listener only drop has an effect; other commands are ignored.
void RdpTestServer::Impl::broadcast(const RdpPeerCommand& command) {
    if (silent_) {
        if (command.kind == RdpPeerCommand::Kind::drop) {
            silent_->drop_connections();
        }
        return;
    }
    std::lock_guard lock(connections_mutex_);
    for (auto& connection : connections_) {
        connection.peer->post(command);
    }
}

void RdpTestServer::Impl::stop() {
    silent_.reset();
    // No stop event means no listener thread to join: a silent mode, a start() that failed early,
    // or a second call.
    if (!state_.stop_event) {
        if (listener_) {
            freerdp_listener_free(listener_);
            listener_ = nullptr;
        }
        return;
    }
    SetEvent(state_.stop_event);
    if (listener_thread_.joinable()) {
        listener_thread_.join();
    }
    std::vector<Connection> connections;
    {
        std::lock_guard lock(connections_mutex_);
        stopped_ = true;
        connections.swap(connections_);
    }
    // All peers are interrupted before the first join, so they wind down together rather than one
    // by one.
    for (auto& connection : connections) {
        // A connection blocked writing to a client that reads nothing wakes up only this way.
        connection.peer->interrupt();
    }
    for (auto& connection : connections) {
        connection.thread.join();
    }
    connections.clear();
    if (listener_) {
        listener_->Close(listener_);
        freerdp_listener_free(listener_);
        listener_ = nullptr;
    }
    CloseHandle(state_.stop_event);
    state_.stop_event = nullptr;
}

Result<std::unique_ptr<RdpTestServer>, std::string> RdpTestServer::start(
    const RdpTestServerOptions& options) {
    auto impl = std::make_unique<Impl>(options);
    if (auto started = impl->start(); !started) {
        return fail(started.error());
    }
    return std::unique_ptr<RdpTestServer>(new RdpTestServer(std::move(impl)));
}

RdpTestServer::RdpTestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RdpTestServer::~RdpTestServer() = default;

std::uint16_t RdpTestServer::port() const {
    return impl_->port();
}

const RdpTestServerOptions& RdpTestServer::options() const {
    return impl_->state().options;
}

const RdpTestCertificate& RdpTestServer::certificate() const {
    return impl_->state().certificate;
}

RdpServerRecorder& RdpTestServer::recorder() {
    return impl_->state().recorder;
}

const std::filesystem::path& RdpTestServer::folder() const {
    return impl_->folder();
}

// The text is stored before the broadcast, so a client accepted after it can still find the text
// in the state. The state mutex is released before broadcast() takes connections_mutex_.
void RdpTestServer::set_clipboard_text(const std::string& text) {
    {
        std::lock_guard lock(impl_->state().mutex);
        impl_->state().clipboard_text = text;
    }
    RdpPeerCommand command;
    command.kind = RdpPeerCommand::Kind::clipboard_text;
    command.text = text;
    impl_->broadcast(command);
}

void RdpTestServer::draw(const std::vector<RdpPaint>& paints) {
    RdpPeerCommand command;
    command.kind = RdpPeerCommand::Kind::draw;
    command.paints = paints;
    {
        std::lock_guard lock(impl_->state().mutex);
        auto& all = impl_->state().paints;
        // The index of the first new paint in the whole list: with 2 paints there and 3 added,
        // first_paint is 2 and the list grows to 5.
        command.first_paint = all.size();
        all.insert(all.end(), paints.begin(), paints.end());
    }
    impl_->broadcast(command);
}

// Unlike draw(), this stores nothing here for clients that connect later.
void RdpTestServer::resize(std::uint16_t width, std::uint16_t height) {
    RdpPeerCommand command;
    command.kind = RdpPeerCommand::Kind::resize;
    command.width = width;
    command.height = height;
    impl_->broadcast(command);
}

void RdpTestServer::logoff(std::uint32_t error_info) {
    RdpPeerCommand command;
    command.kind = RdpPeerCommand::Kind::logoff;
    command.error_info = error_info;
    impl_->broadcast(command);
}

void RdpTestServer::drop_connections() {
    RdpPeerCommand command;
    command.kind = RdpPeerCommand::Kind::drop;
    impl_->broadcast(command);
}

Result<void, std::string> RdpTestServer::replace_certificate(RdpCertificateKind kind) {
    // The silent listener loads its certificate files once, when it starts, so files made later
    // would not reach its clients.
    if (impl_->silent()) {
        return fail(std::string("a stalling server keeps its certificate"));
    }
    return impl_->replace_certificate(kind);
}

}  // namespace talvik::testing

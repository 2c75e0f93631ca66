/*
 * Carries one connection attempt from address lookup to logon. connect opens the TCP connection
 * itself, gives the socket to FreeRDP and blocks in freerdp_connect, during which the library
 * calls back into decide_certificate. That step checks the certificate, asks the user where
 * needed, and only then obtains the credentials for the logon. A refusal inside the callback can't
 * be returned directly, so end_connect_attempt leaves it in stop_, where connect picks it up once
 * the library has given up.
 */
#include <freerdp/error.h>
#include <freerdp/settings.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "rdp/session/config/rdp_config.hpp"
#include "rdp/session/freerdp/rdp_freerdp_errors.hpp"
#include "rdp/session/freerdp/rdp_freerdp_session.hpp"
#include "rdp/session/freerdp/rdp_freerdp_watchdog.hpp"
#include "rdp/session/network/rdp_address.hpp"
#include "rdp/session/rdp_blocking.hpp"

namespace talvik::rdp {
namespace {

// The first certificate of the PEM text the library hands over: the server's leaf.
std::optional<std::vector<std::uint8_t>> pem_leaf_to_der(const BYTE* data, std::size_t length) {
    // The upper bound of 1 MiB also keeps the length within int for the cast below.
    if (data == nullptr || length == 0 || length > 1024 * 1024) return std::nullopt;
    // The memory BIO reads the caller's bytes in place, so data must stay valid until the
    // certificate has been parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(data, static_cast<int>(length)),
                                                  BIO_free);
    if (!bio) return std::nullopt;
    std::unique_ptr<X509, decltype(&X509_free)> leaf(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!leaf) return std::nullopt;
    // With a null output i2d_X509 only reports the encoded size.
    const int size = i2d_X509(leaf.get(), nullptr);
    if (size <= 0) return std::nullopt;
    std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
    // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy of the
    // buffer's address.
    unsigned char* out = der.data();
    if (i2d_X509(leaf.get(), &out) != size) return std::nullopt;
    return der;
}

// Any other kind of authentication in the profile gives null here and so counts as not asked for.
bool asked_for_password_storage(const model::HostProfile& profile) {
    const auto* password = std::get_if<model::AuthPassword>(&profile.auth);
    return password != nullptr && password->save_to_keyring;
}

// Used where a shutdown ended the attempt; the first field sets such an end apart from a real
// error.
ConnectStop quiet_stop() {
    return ConnectStop{true, RdpError::IoFailure};
}

ConnectStop error_stop(RdpError error) {
    return ConnectStop{false, error};
}

}  // namespace

// Succeeds only when the library is connected and neither a shutdown, a refusal nor a timeout came
// in between. Each early return names its own reason.
Result<void, ConnectStop> FreerdpSession::connect() {
    RdpEventSender& events = inputs_.events;
    const runtime::CloseReceiver& shutdown = inputs_.shutdown;
    block_on(io_, send_rdp_state(events, shutdown, session::SessionState::connecting));

    const RdpServerAddress address = rdp_server_address(inputs_.profile);
    host_ = address.host;
    port_ = address.port;
    auto resolved =
        block_on(io_, resolve_rdp_server(host_, port_, shutdown, inputs_.limits.resolve));
    if (!resolved) {
        return fail(resolved.error().shutdown ? quiet_stop() : error_stop(resolved.error().error));
    }
    endpoint_ = *resolved;
    auto connection =
        block_on(io_, connect_rdp_server(*endpoint_, shutdown, inputs_.limits.tcp_connect));
    if (!connection) {
        return fail(connection.error().shutdown ? quiet_stop()
                                                : error_stop(connection.error().error));
    }
    block_on(io_, send_rdp_state(events, shutdown, session::SessionState::authenticating));

    const DesktopSize size = rdp_desktop_size(inputs_.profile.rdp).value_or(default_desktop_size);
    clipboard_enabled_ = rdp_clipboard_enabled(inputs_.profile);
    clipboard_sync_ = ClipboardSync(clipboard_enabled_);
    // The password is obtained only after the certificate has been accepted, so the configuration
    // is built without one.
    const RdpConnectorConfig config =
        build_connector_config(inputs_.profile, SecretString(), size.width, size.height);
    desktop_scale_ = config.desktop_scale_factor;
    device_scale_ = config.device_scale_factor;
    // The host goes to the library as the TLS server name and the authentication target, so it
    // must be a name or an address, nothing else.
    if (!tls_server_name(host_)) return fail(error_stop(RdpError::TlsHandshake));

    if (!create_instance() || !watch_connection_states()) {
        return fail(error_stop(RdpError::IoFailure));
    }
    // release below gives the original descriptor away. This duplicate refers to the same socket
    // and lets the watchdog and the byte count reach it whatever the library does with its own.
    watched_ = connection->duplicate();
    if (!watched_.valid()) return fail(error_stop(RdpError::IoFailure));
    apply_settings(config);
    hand_over_socket(connection->release());

    BOOL connected = FALSE;
    bool timed_out = false;
    bool aborted_for_shutdown = false;
    std::optional<std::uint64_t> sent_at_end;
    {
        // The inner scope ends the watchdog before watched_ is replaced below, as it works on that
        // descriptor.
        ConnectWatchdog watchdog(instance_->context->abortEvent, watched_.get(), shutdown);
        // Lets decide_certificate, called from within freerdp_connect, pause and rearm the time
        // limit. It is cleared right after the call because the watchdog lives only in this block.
        watchdog_ = &watchdog;
        watchdog.arm(inputs_.limits.negotiation);
        connected = freerdp_connect(instance_);
        watchdog_ = nullptr;
        timed_out = watchdog.timed_out();
        aborted_for_shutdown = watchdog.shut_down();
    }
    // The library stopped before it took the connection: it is still ours to close.
    if (!handed_over_) ::close(std::exchange(handed_fd_, -1));
    // Has to be read before the next line gives up the descriptor.
    if (!connected) sent_at_end = tcp_bytes_sent(watched_.get());
    watched_ = RdpSocket();

    // The order of these checks decides which reason is reported. Every kind of abort also makes
    // freerdp_connect fail, so the library's own error comes last: after a changed certificate,
    // connected is FALSE too, but stop_ holds the true cause.
    if (aborted_for_shutdown || shutdown.is_raised()) return fail(quiet_stop());
    if (stop_) return fail(*stop_);
    if (timed_out) return fail(error_stop(RdpError::ConnectTimeout));
    if (!connected) return fail(failed_connect_stop(sent_at_end));

    // Stored only after a successful connect, so a mistyped password never reaches the store. A
    // failure to store it is ignored, since the session itself works.
    if (save_password_ && inputs_.credentials) {
        SecretString copy = password_;
        (void)inputs_.credentials->store(model::password_account(inputs_.profile.id),
                                         std::move(copy));
    }
    return {};
}

// Gathers how far the attempt got, because the library's error code alone doesn't tell the causes
// apart.
ConnectStop FreerdpSession::failed_connect_stop(std::optional<std::uint64_t> sent_at_end) {
    ConnectProgress progress;
    // After a refused reconnect the error noted before it is used, not whatever the library
    // reports last.
    progress.last_error =
        reconnect_refused_ ? error_before_reconnect_ : freerdp_get_last_error(instance_->context);
    progress.certificate_decided = certificate_decided_;
    const std::uint32_t selected =
        freerdp_settings_get_uint32(instance_->settings, FreeRDP_SelectedProtocol);
    // Either of the two protocol bits counts as NLA.
    progress.nla = (selected & (protocol_hybrid | protocol_hybrid_ex)) != 0;
    progress.nla_started = sent_at_nla_.has_value();
    progress.nla_finished = nla_finished_;
    // With 1500 bytes sent when NLA began and 1900 at the end, 400 were sent since. If a count is
    // missing or the end is smaller, the field stays unset; the comparison also keeps the unsigned
    // subtraction from wrapping.
    if (sent_at_nla_ && sent_at_end && *sent_at_end >= *sent_at_nla_) {
        progress.sent_since_nla = *sent_at_end - *sent_at_nla_;
    }
    return error_stop(rdp_error_of_failed_connect(progress));
}

void FreerdpSession::end_connect_attempt(ConnectStop stop) {
    // The reason is stored before the abort, since the abort makes freerdp_connect return and
    // connect then looks at stop_.
    stop_ = stop;
    freerdp_abort_connect(instance_);
}

// Runs inside freerdp_connect. Returning 0 refuses the certificate, and each refusal also leaves a
// reason in stop_.
int FreerdpSession::decide_certificate(const BYTE* data, std::size_t length, DWORD flags) {
    // A redirection to another server or session is never followed.
    if ((flags & (VERIFY_CERT_FLAG_REDIRECT | VERIFY_CERT_FLAG_GATEWAY)) != 0) {
        end_connect_attempt(error_stop(RdpError::IoFailure));
        return 0;
    }
    // A second handshake would belong to a second connection, which is never made (see
    // connection_state_reached); should one come, it ends the attempt.
    if (certificate_decided_ || stop_) {
        // A reason already stored is kept, so the first cause is the one reported.
        if (!stop_) end_connect_attempt(error_stop(RdpError::IoFailure));
        return 0;
    }
    // The user may take long to answer the prompts below, which have a limit of their own; without
    // the pause that time would count against the negotiation.
    if (watchdog_ != nullptr) watchdog_->pause();

    std::optional<std::vector<std::uint8_t>> der = pem_leaf_to_der(data, length);
    if (!der) {
        end_connect_attempt(error_stop(RdpError::TlsHandshake));
        return 0;
    }
    if (auto checked = check_certificate(std::move(*der)); !checked) {
        end_connect_attempt(checked.error());
        return 0;
    }
    // Comes after the certificate check, so no password is loaded or asked for on behalf of a
    // refused server.
    if (auto obtained = obtain_credentials(); !obtained) {
        end_connect_attempt(obtained.error());
        return 0;
    }

    rdpSettings* settings = instance_->settings;
    (void)freerdp_settings_set_string(settings, FreeRDP_Username, inputs_.profile.username.c_str());
    (void)freerdp_settings_set_string(settings, FreeRDP_Password, password_.c_str());
    // Without a domain in the profile the setting is left as it is.
    if (inputs_.profile.rdp && inputs_.profile.rdp->domain) {
        (void)freerdp_settings_set_string(settings, FreeRDP_Domain,
                                          inputs_.profile.rdp->domain->c_str());
    }
    certificate_decided_ = true;
    // The clock starts afresh for the rest of the connect, with its own limit.
    if (watchdog_ != nullptr) watchdog_->arm(inputs_.limits.final_phase);
    return 2;  // accepted for this connection only; the pin file is ours
}

// Compares the certificate with the pin stored for this host and port, and asks the user when
// there is none.
Result<void, ConnectStop> FreerdpSession::check_certificate(std::vector<std::uint8_t> der) {
    SharedCertificateSlot slot = new_certificate_slot();
    const RdpTlsConfig tls = rdp_tls_config(std::nullopt, slot);
    if (!tls.verifier || !tls.verifier->verify_server_certificate(der)) {
        return fail(error_stop(RdpError::TlsHandshake));
    }
    // The verifier leaves the certificate it was shown in the slot, and the pin check works on
    // that one.
    const std::optional<std::vector<std::uint8_t>> presented = take_presented_certificate(slot);
    if (!presented) return fail(error_stop(RdpError::TlsHandshake));

    const KnownCertStore store{inputs_.known_certs_path, host_, port_};
    auto lookup = check_known_cert(store, *presented);
    // A failed lookup ends the attempt. Treating it as not pinned would invite the user to accept
    // a server whose pin may in fact differ.
    if (!lookup) return fail(error_stop(RdpError::TlsHandshake));

    RdpEventSender& events = inputs_.events;
    const runtime::CloseReceiver& shutdown = inputs_.shutdown;
    switch (lookup->status) {
        case CertPinStatus::Matches:
            break;
        case CertPinStatus::NotPinned: {
            RdpEvent question{RdpCertificateEvent{lookup->presented_fingerprint, std::nullopt}};
            if (!block_on(io_, send_rdp_event(events, shutdown, std::move(question)))) {
                return fail(quiet_stop());
            }
            const PromptOutcome outcome = block_on(
                io_, await_prompt_answer(inputs_.commands, shutdown, PromptKind::certificate,
                                         inputs_.limits.prompt, held_resize_));
            if (outcome.end == PromptEnd::shutdown) return fail(quiet_stop());
            const auto* answer =
                outcome.answer ? std::get_if<RdpCommand::RespondCertificate>(&outcome.answer->value)
                               : nullptr;
            // A prompt that ends in any other way than an explicit yes, such as running out of
            // time, counts as a no.
            if (outcome.end != PromptEnd::answered || answer == nullptr || !answer->accept) {
                return fail(error_stop(RdpError::CertificateCancelled));
            }
            // The pin has to be written before going on; if that fails, the attempt ends even
            // though the user accepted.
            if (!trust_known_cert(store, lookup->presented_fingerprint)) {
                return fail(error_stop(RdpError::TlsHandshake));
            }
            break;
        }
        // Here the user isn't asked: the event shows both fingerprints, and the attempt ends
        // whatever follows.
        case CertPinStatus::Changed: {
            RdpEvent notice{
                RdpCertificateEvent{lookup->presented_fingerprint, lookup->pinned_fingerprint}};
            if (!block_on(io_, send_rdp_event(events, shutdown, std::move(notice)))) {
                return fail(quiet_stop());
            }
            return fail(error_stop(RdpError::CertificateChanged));
        }
    }
    // Checked for pinned and newly accepted certificates alike: one without a readable public key
    // is refused.
    if (!rdp_server_public_key(*presented)) return fail(error_stop(RdpError::TlsHandshake));
    return {};
}

Result<void, ConnectStop> FreerdpSession::obtain_credentials() {
    save_password_ = asked_for_password_storage(inputs_.profile);
    if (inputs_.credentials) {
        auto loaded = inputs_.credentials->load(model::password_account(inputs_.profile.id));
        // Both a failed load and a missing entry lead to the prompt below; only a password
        // actually found skips it.
        if (loaded && *loaded) {
            password_ = std::move(**loaded);
            return {};
        }
    }
    RdpEventSender& events = inputs_.events;
    const runtime::CloseReceiver& shutdown = inputs_.shutdown;
    if (!block_on(io_, send_rdp_event(events, shutdown, RdpEvent{RdpAuthEvent{save_password_}}))) {
        return fail(quiet_stop());
    }
    PromptOutcome outcome =
        block_on(io_, await_prompt_answer(inputs_.commands, shutdown, PromptKind::credentials,
                                          inputs_.limits.prompt, held_resize_));
    if (outcome.end == PromptEnd::shutdown) return fail(quiet_stop());
    auto* answer =
        outcome.answer ? std::get_if<RdpCommand::RespondAuth>(&outcome.answer->value) : nullptr;
    if (outcome.end != PromptEnd::answered || answer == nullptr) {
        return fail(error_stop(RdpError::AuthFailed));
    }
    // The secret is moved out of the answer, so no second copy stays behind in it.
    password_ = std::move(answer->secret);
    // The answer can only switch storing on. If the profile already asks for it, leaving remember
    // unset doesn't switch it off.
    if (answer->remember) save_password_ = true;
    return {};
}

}  // namespace talvik::rdp

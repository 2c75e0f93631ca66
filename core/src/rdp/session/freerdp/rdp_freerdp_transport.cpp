// The library is given the session's own connected socket as "|" + descriptor (it reads a host
// beginning with "|" as an open descriptor, and takes the port for its number). It reads one
// setting, the server host name, for the place to connect to, for the TLS server name (SNI),
// for the certificate callback and for the target of network-level authentication: it keeps
// its own pointer to the text for the connection, taken when the connection sequence begins,
// and reads the setting again for everything after. So the host name goes into the setting
// once the sequence has begun and before the library connects, at its first step; the text
// the library connects to stays alive, owned here, until the instance is gone.
//
// The library announces its steps through an event it declares but never registers; the session
// registers it on the instance's own event list.

#include <freerdp/event.h>
#include <freerdp/freerdp.h>
#include <freerdp/settings.h>
#include <winpr/collections.h>
#include <winpr/string.h>

#include <cstdlib>
#include <string>

#include "rdp/session/freerdp/rdp_freerdp_session.hpp"

namespace talvik::rdp {
namespace {

constexpr const char* connection_state_event = "ConnectionStateChange";

FreerdpSession* session_of(void* context) {
    return context != nullptr
               ? reinterpret_cast<FreerdpClientContext*>(static_cast<rdpContext*>(context))->session
               : nullptr;
}

}  // namespace

bool FreerdpSession::watch_connection_states() {
    wPubSub* pubsub = instance_->context->pubSub;
    if (pubsub == nullptr) return false;
    if (PubSub_FindEventType(pubsub, connection_state_event) == nullptr) {
        wEventType type{};
        type.EventName = connection_state_event;
        type.EventArgs.Size = sizeof(ConnectionStateChangeEventArgs);
        PubSub_AddEventTypes(pubsub, &type, 1);
        if (PubSub_FindEventType(pubsub, connection_state_event) == nullptr) return false;
    }
    return PubSub_SubscribeConnectionStateChange(pubsub, on_connection_state) >= 0;
}

void FreerdpSession::hand_over_socket(int fd) {
    rdpSettings* settings = instance_->settings;
    handed_fd_ = fd;
    const std::string text = "|" + std::to_string(fd);
    (void)freerdp_settings_set_string(settings, FreeRDP_ServerHostname, text.c_str());
    (void)freerdp_settings_set_uint32(settings, FreeRDP_ServerPort, static_cast<UINT32>(fd));
    handover_host_ = settings->ServerHostname;
}

void FreerdpSession::on_connection_state(void* context, ConnectionStateChangeEventArgs* event) {
    FreerdpSession* self = session_of(context);
    if (self == nullptr || event == nullptr) return;
    self->connection_state_reached(event->state);
}

void FreerdpSession::connection_state_reached(int state) {
    rdpSettings* settings = instance_->settings;
    if (state == CONNECTION_STATE_NEGO) {
        if (!handed_over_ && settings->ServerHostname == handover_host_) {
            // The library has taken its pointer to the hand-over text: from here on the setting
            // names the server.
            handed_over_ = true;
            settings->ServerHostname = _strdup(host_.c_str());
            settings->ServerPort = port_;
            return;
        }
        // A second connection (a retry of the library's, or a redirection) is never made: an
        // empty host name resolves to nothing, so the attempt fails without touching the
        // network.
        // The addresses a redirection names are where the library goes for a name that does not
        // resolve: they go too.
        reconnect_refused_ = true;
        if (settings->ServerHostname != nullptr) settings->ServerHostname[0] = '\0';
        freerdp_target_net_addresses_free(settings);
        return;
    }
    if (state == CONNECTION_STATE_INITIAL) {
        // The library is closing the connection to make a new one; its error is still the one
        // that ended this connection.
        if (handed_over_ && !reconnect_refused_) {
            error_before_reconnect_ = freerdp_get_last_error(instance_->context);
        }
        return;
    }
    if (state == CONNECTION_STATE_NLA) {
        // The library has just sent the first message of the exchange.
        if (watched_.valid()) sent_at_nla_ = tcp_bytes_sent(watched_.get());
    } else if (reached_state_ == CONNECTION_STATE_NLA) {
        nla_finished_ = true;
    }
    reached_state_ = state;
}

}  // namespace talvik::rdp

#pragma once

// The one loop that carries a running session's events to the page, SSH and RDP alike: output
// goes on the page's channel, everything else becomes an interface event, and once the page
// stops taking output the session is closed while its events are still taken (so the closing
// session never waits for room in its queue). A protocol supplies what differs as an adapter:
//
//   std::vector<std::uint8_t>* output(Event&);  // the event's bytes for the channel, or null
//   void emit(Event&);                          // any other event, to the page
//   void close();                               // end the session without waiting for it

#include <asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "ports.hpp"

namespace talvik::shell {

// Event payloads go out with their keys in ascending byte order, as nlohmann::json keeps its
// objects; a payload assembled in field order is sorted here, in one place.
nlohmann::json sorted_payload(const nlohmann::ordered_json& payload);

// Forwards until the session's event queue (`events`, a shared receiver behind a mutex)
// reports closed.
template <class Event, class SharedEvents, class Adapter>
asio::awaitable<void> forward_session_events(SharedEvents& events, OutputChannel& channel,
                                             Adapter& adapter) {
    bool page_listens = true;
    for (;;) {
        std::optional<Event> next;
        {
            auto guard = co_await events->lock();
            if (!guard) {
                break;
            }
            auto received = co_await (**guard).receive();
            if (!received) {
                break;
            }
            next = std::move(*received);
        }
        if (!page_listens) {
            continue;
        }
        if (std::vector<std::uint8_t>* bytes = adapter.output(*next)) {
            if (!co_await channel.send(std::move(*bytes))) {
                page_listens = false;
                adapter.close();
            }
            continue;
        }
        adapter.emit(*next);
    }
}

// Drops the registry's entry of a session that has ended, unless the identifier already names
// a newer session (`same` tells the entry of this one apart).
template <class Registry, class Same>
asio::awaitable<void> forget_session(Registry& registry, std::string_view session_id, Same same) {
    auto guard = co_await registry->lock();
    if (!guard) {
        co_return;
    }
    auto& map = **guard;
    if (auto found = map.find(session_id); found != map.end() && same(found->second)) {
        map.erase(found);
    }
}

}  // namespace talvik::shell

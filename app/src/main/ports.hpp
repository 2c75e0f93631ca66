#pragma once

// What the shell needs of the desktop around it, kept behind two small interfaces so that the
// command handlers and forwarders run the same under the real window and in tests.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace talvik::shell {

// Broadcasts events to the page and reaches the local clipboard. Any thread.
class EventSink {
  public:
    EventSink() = default;
    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;
    virtual ~EventSink() = default;

    virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
    // False when the text could not be put on the clipboard. Text written here is on the
    // clipboard before any event emitted afterwards reaches the page.
    virtual bool write_clipboard(std::string text) = 0;
};

// The per-call channel the page passed to a connect command. Messages are raw bytes, delivered
// in order; dropping the channel marks its end for the page.
class OutputChannel {
  public:
    OutputChannel() = default;
    OutputChannel(const OutputChannel&) = delete;
    OutputChannel& operator=(const OutputChannel&) = delete;
    virtual ~OutputChannel() = default;

    // Waits until the page can take the message. False once the page no longer listens.
    virtual asio::awaitable<bool> send(std::vector<std::uint8_t> message) = 0;
};

}  // namespace talvik::shell

#pragma once

// A per-call channel from the core to the page: the page creates it (`new Channel()` in the
// bridge), passes it in a command's arguments, and the command takes it with
// Command::take_channel(). Messages are byte strings delivered strictly in order; the page's
// `onmessage` receives each as a Uint8Array.
//
//   auto channel = command.take_channel("channel");
//   if (auto sent = co_await channel->send(bytes); !sent) { /* the page stopped listening */ }
//   // dropping the Channel marks its end; the page's `onend` runs after the last message.
//
// A send counts as done when the page has taken the message (its handler has run and, if the
// handler answered with a promise, that promise has settled), or - to let
// several messages travel per answer - as soon as the bytes the page has not yet taken fit in
// the channel's window (ChannelOptions). Either way a slow page makes send() wait instead of
// letting memory grow.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace talvik::framework {

namespace detail {
class ChannelCore;
}

struct ChannelOptions {
    // Bytes the sender may run ahead of the page. 0: every send waits until the page has taken
    // its message.
    std::size_t window_bytes = 16u << 20;
};

enum class ChannelError {
    // The page no longer takes messages on this channel (it dropped the channel, or the page
    // was replaced or closed). Every later send fails the same way.
    closed,
    // The wait was cancelled. The message stays queued and is still delivered in order.
    cancelled,
};

std::string_view describe(ChannelError error);

class Channel {
  public:
    explicit Channel(std::shared_ptr<detail::ChannelCore> core);
    Channel(Channel&& other) noexcept = default;
    Channel& operator=(Channel&& other) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    // Marks the end of the channel after the messages already sent.
    ~Channel();

    // Sends one message. The span must stay valid until the returned awaitable is awaited; the
    // bytes are copied as soon as it starts.
    asio::awaitable<Result<void, ChannelError>> send(std::span<const std::uint8_t> message);

    // False once the channel has failed (see ChannelError::closed) or was closed here.
    bool is_open() const;
    // The page's identifier of the channel.
    std::uint64_t id() const;
    // How many messages the page has taken so far.
    std::uint64_t taken() const;
    // Marks the end now; later sends fail with `closed`.
    void close();

  private:
    std::shared_ptr<detail::ChannelCore> core_;
};

}  // namespace talvik::framework

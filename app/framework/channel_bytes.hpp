#pragma once

// The encoded bytes of channel deliveries on their way to the page. A delivery itself is a call
// whose arguments are numbers only; the page takes the delivery's bytes (their Base64 text) by
// its serial number, with a message of its own that is answered with the text. Bytes given to
// the engine as arguments of a call became script strings on this side, which the engine kept
// for good: a flood of output grew this process by all it carried. Answers to the page's
// messages are made in the context of those messages, which the engine does collect.
//
// The page asks for the next few serial numbers ahead of their calls: such a take is held
// until its delivery is made and is then answered at once, so the text travels alongside the
// call instead of one more round trip behind it.
//
// GTK thread only.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

#include "framework/gobject_ptr.hpp"

namespace talvik::framework::detail {

class ChannelBytes {
  public:
    ChannelBytes() = default;
    ChannelBytes(const ChannelBytes&) = delete;
    ChannelBytes& operator=(const ChannelBytes&) = delete;
    ~ChannelBytes();

    // Takes the text of a new delivery under a new serial number (never 0); a take already
    // waiting for that number gets it at once.
    std::uint64_t add(std::string text);
    // The page asks for a delivery's text, answered in `context`: at once when the text is here,
    // later when the delivery is one of the next few still to come, with an error otherwise.
    void take(std::uint64_t serial, JSCContext* context, WebKitScriptMessageReply* reply);
    // Drops the text of a delivery that nobody took.
    void forget(std::uint64_t serial);
    // The page went away: waiting takes are refused, kept texts dropped.
    void reset();

  private:
    struct Held {
        GRef<JSCContext> context;
        WebKitScriptMessageReply* reply;
    };

    std::uint64_t last_serial_ = 0;
    std::map<std::uint64_t, std::string> waiting_;
    std::map<std::uint64_t, Held> held_;
};

}  // namespace talvik::framework::detail

#include "framework/channel_bytes.hpp"

#include <utility>

namespace talvik::framework::detail {

namespace {

// How far ahead of the last delivery a take is held.
constexpr std::uint64_t most_ahead = 64;

void answer(JSCContext* context, WebKitScriptMessageReply* reply, std::string text) {
    auto* owned = new std::string(std::move(text));
    GRef<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned));
    GRef<JSCValue> value(jsc_value_new_string_from_bytes(context, bytes.get()));
    webkit_script_message_reply_return_value(reply, value.get());
}

void refuse(WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_return_error_message(reply, "no such delivery");
}

}  // namespace

ChannelBytes::~ChannelBytes() {
    reset();
}

std::uint64_t ChannelBytes::add(std::string text) {
    const std::uint64_t serial = ++last_serial_;
    if (auto held = held_.find(serial); held != held_.end()) {
        Held take = std::move(held->second);
        held_.erase(held);
        answer(take.context.get(), take.reply, std::move(text));
        webkit_script_message_reply_unref(take.reply);
    } else {
        waiting_.emplace(serial, std::move(text));
    }
    return serial;
}

void ChannelBytes::take(std::uint64_t serial, JSCContext* context,
                        WebKitScriptMessageReply* reply) {
    if (auto found = waiting_.find(serial); found != waiting_.end()) {
        std::string text = std::move(found->second);
        waiting_.erase(found);
        answer(context, reply, std::move(text));
        return;
    }
    if (serial > last_serial_ && serial - last_serial_ <= most_ahead && !held_.contains(serial)) {
        held_.emplace(serial, Held{GRef<JSCContext>(JSC_CONTEXT(g_object_ref(context))),
                                   webkit_script_message_reply_ref(reply)});
        return;
    }
    refuse(reply);
}

void ChannelBytes::forget(std::uint64_t serial) {
    waiting_.erase(serial);
}

void ChannelBytes::reset() {
    waiting_.clear();
    auto held = std::exchange(held_, {});
    for (auto& [serial, take] : held) {
        refuse(take.reply);
        webkit_script_message_reply_unref(take.reply);
    }
}

}  // namespace talvik::framework::detail

#include "framework/channel.hpp"

#include <utility>

#include "framework/channel_core.hpp"

namespace talvik::framework {

std::string_view describe(ChannelError error) {
    switch (error) {
        case ChannelError::closed:
            return "channel closed";
        case ChannelError::cancelled:
            return "channel send cancelled";
    }
    return "channel error";
}

Channel::Channel(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}

Channel& Channel::operator=(Channel&& other) noexcept {
    if (this != &other) {
        close();
        core_ = std::move(other.core_);
    }
    return *this;
}

Channel::~Channel() {
    close();
}

void Channel::close() {
    if (core_) {
        std::exchange(core_, nullptr)->finish();
    }
}

bool Channel::is_open() const {
    return core_ && !core_->failed();
}

std::uint64_t Channel::id() const {
    return core_ ? core_->id() : 0;
}

std::uint64_t Channel::taken() const {
    return core_ ? core_->taken() : 0;
}

asio::awaitable<Result<void, ChannelError>> Channel::send(std::span<const std::uint8_t> message) {
    if (!core_) {
        co_return fail(ChannelError::closed);
    }
    // Encoded here, on the sender's thread, so that the GTK thread only hands text over.
    auto admission =
        core_->submit(detail::ChannelCore::encode(message, core_->part_bytes()), message.size());
    if (admission.failed) {
        co_return fail(ChannelError::closed);
    }
    if (!admission.wait) {
        co_return Result<void, ChannelError>{};
    }
    auto released = co_await admission.wait->receive();
    if (!released) {
        co_return fail(released.error() == runtime::ReplyError::cancelled ? ChannelError::cancelled
                                                                          : ChannelError::closed);
    }
    if (!*released) {
        co_return fail(ChannelError::closed);
    }
    co_return Result<void, ChannelError>{};
}

}  // namespace talvik::framework

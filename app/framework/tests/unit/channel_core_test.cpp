#include "framework/channel_core.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/base64.hpp"
#include "framework/channel.hpp"

namespace {

using talvik::Result;
using talvik::framework::Channel;
using talvik::framework::ChannelError;
using talvik::framework::detail::ChannelBatch;
using talvik::framework::detail::ChannelCore;
using talvik::framework::detail::ChannelLimits;
using talvik::framework::detail::receipt_of;

// A sender coroutine whose outcome the test can look at after running the context.
struct PendingSend {
    std::optional<Result<void, ChannelError>> outcome;
};

class ChannelFlow : public ::testing::Test {
  protected:
    std::shared_ptr<ChannelCore> make(ChannelLimits limits) {
        return std::make_shared<ChannelCore>(1, 7, limits, [this] { ++wakes; });
    }

    std::shared_ptr<PendingSend> send(Channel& channel, std::size_t size, char fill = 'x') {
        auto pending = std::make_shared<PendingSend>();
        auto bytes =
            std::make_shared<std::vector<std::uint8_t>>(size, static_cast<std::uint8_t>(fill));
        asio::co_spawn(
            io,
            [&channel, pending, bytes]() -> asio::awaitable<void> {
                pending->outcome = co_await channel.send(*bytes);
            },
            asio::detached);
        io.restart();
        io.poll();
        return pending;
    }

    void settle() {
        io.restart();
        io.poll();
    }

    asio::io_context io;
    int wakes = 0;
};

ChannelLimits limits(std::size_t window, std::size_t in_flight = 2,
                     std::size_t batch_bytes = 1 << 20, std::size_t part_bytes = 1 << 20) {
    ChannelLimits l;
    l.window_bytes = window;
    l.max_in_flight = in_flight;
    l.batch_bytes = batch_bytes;
    l.part_bytes = part_bytes;
    return l;
}

TEST_F(ChannelFlow, WithoutAWindowEverySendWaitsUntilThePageHasTakenIt) {
    auto core = make(limits(0));
    Channel channel(core);
    auto first = send(channel, 10);
    EXPECT_FALSE(first->outcome);

    auto batch = core->next_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->first_index, 0u);
    ASSERT_EQ(batch->texts.size(), 1u);
    EXPECT_EQ(batch->texts[0], talvik::base64_encode(std::vector<std::uint8_t>(10, 'x')));
    settle();
    EXPECT_FALSE(first->outcome) << "handed over is not taken";

    core->batch_taken(receipt_of(*batch));
    settle();
    ASSERT_TRUE(first->outcome);
    EXPECT_TRUE(*first->outcome);
}

TEST_F(ChannelFlow, SendsRunAheadOnlyWithinTheWindow) {
    auto core = make(limits(25));
    Channel channel(core);
    auto a = send(channel, 10);
    auto b = send(channel, 10);
    auto c = send(channel, 10);  // 30 bytes untaken: over the window
    ASSERT_TRUE(a->outcome);
    ASSERT_TRUE(b->outcome);
    EXPECT_FALSE(c->outcome);

    auto batch = core->next_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->texts.size(), 3u);
    EXPECT_EQ(batch->bytes, 30u);
    core->batch_taken(receipt_of(*batch));
    settle();
    ASSERT_TRUE(c->outcome);
    EXPECT_TRUE(*c->outcome);
}

TEST_F(ChannelFlow, AWaiterIsFreedWhenTheBacklogShrinksIntoTheWindow) {
    auto core = make(limits(15, 2, 10));  // one 10-byte message per batch
    Channel channel(core);
    auto a = send(channel, 10);
    auto b = send(channel, 10);  // 20 > 15: waits
    EXPECT_TRUE(a->outcome);
    EXPECT_FALSE(b->outcome);
    auto first = core->next_batch();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->texts.size(), 1u);
    core->batch_taken(receipt_of(*first));  // 10 untaken, b's own message not yet taken
    settle();
    ASSERT_TRUE(b->outcome);
    EXPECT_TRUE(*b->outcome);
}

TEST_F(ChannelFlow, AnAnswerThatArrivesLateNeverLowersTheTakenCount) {
    auto core = make(limits(0, 2, 10));  // one 10-byte message per batch
    Channel channel(core);
    auto a = send(channel, 10);
    auto b = send(channel, 10);
    auto first = core->next_batch();
    auto second = core->next_batch();
    ASSERT_TRUE(first && second);
    core->batch_taken(receipt_of(*second));
    EXPECT_EQ(channel.taken(), 2u);
    core->batch_taken(receipt_of(*first));
    EXPECT_EQ(channel.taken(), 2u);
    settle();
    ASSERT_TRUE(a->outcome && b->outcome);
    EXPECT_TRUE(*a->outcome);
    EXPECT_TRUE(*b->outcome);
}

TEST_F(ChannelFlow, BatchesKeepOrderAndRespectTheirLimits) {
    auto core = make(limits(1 << 20, 8, 25));
    Channel channel(core);
    for (char fill : {'a', 'b', 'c', 'd'}) {
        send(channel, 10, fill);
    }
    send(channel, 25, 'e');  // fills a batch: the next message starts another
    send(channel, 1, 'f');
    std::vector<std::uint64_t> firsts;
    std::vector<std::size_t> sizes;
    std::string order;
    while (auto batch = core->next_batch()) {
        firsts.push_back(batch->first_index);
        sizes.push_back(batch->texts.size());
        for (const auto& m : batch->texts) {
            order += static_cast<char>(talvik::base64_decode(m)->front());
        }
    }
    EXPECT_EQ(order, "abcdef");
    EXPECT_EQ(firsts, (std::vector<std::uint64_t>{0, 2, 4, 5}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1, 1}));
}

TEST_F(ChannelFlow, LargeMessagesTravelInPartsThatFinishTheMessageLast) {
    auto core = make(limits(1 << 20, 8, 1 << 20, 10));
    Channel channel(core);
    send(channel, 25, 'a');
    send(channel, 3, 'b');
    std::vector<std::tuple<bool, std::uint64_t, std::size_t, std::size_t, bool>> seen;
    std::string first_message;
    while (auto batch = core->next_batch()) {
        seen.emplace_back(batch->whole, batch->first_index, batch->offset, batch->bytes,
                          batch->completes);
        if (!batch->whole) {
            auto part = talvik::base64_decode(batch->texts.front());
            first_message.append(part->begin(), part->end());
            EXPECT_EQ(batch->total, 25u);
        }
        core->batch_taken(receipt_of(*batch));
        EXPECT_EQ(core->taken(), batch->completes ? batch->first_index + 1 : 0u);
    }
    using T = std::tuple<bool, std::uint64_t, std::size_t, std::size_t, bool>;
    EXPECT_EQ(seen, (std::vector<T>{T{false, 0, 0, 10, false}, T{false, 0, 10, 10, false},
                                    T{false, 0, 20, 5, true}, T{true, 1, 0, 3, true}}));
    EXPECT_EQ(first_message, std::string(25, 'a'));
}

TEST_F(ChannelFlow, AnEndFollowsOnlyTheLastPart) {
    auto core = make(limits(1 << 20, 8, 1 << 20, 10));
    {
        Channel channel(core);
        send(channel, 15);
    }
    auto one = core->next_batch();
    auto two = core->next_batch();
    ASSERT_TRUE(one && two);
    EXPECT_FALSE(one->end);
    EXPECT_TRUE(two->end);
    EXPECT_FALSE(core->next_batch());
}

TEST_F(ChannelFlow, NoMoreThanTheInFlightLimitIsWithThePage) {
    auto core = make(limits(1 << 20, 2, 10));
    Channel channel(core);
    for (int i = 0; i < 4; ++i) {
        send(channel, 10);
    }
    auto one = core->next_batch();
    auto two = core->next_batch();
    ASSERT_TRUE(one && two);
    EXPECT_FALSE(core->next_batch());
    core->batch_taken(receipt_of(*one));
    auto three = core->next_batch();
    ASSERT_TRUE(three);
    EXPECT_EQ(three->first_index, 2u);
}

TEST_F(ChannelFlow, DroppingTheChannelSendsTheEndAfterTheLastMessage) {
    auto core = make(limits(1 << 20, 2, 10));
    {
        Channel channel(core);
        send(channel, 10);
        send(channel, 10);
    }
    auto first = core->next_batch();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->end);
    auto last = core->next_batch();
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->end);
    EXPECT_EQ(last->first_index, 1u);
    EXPECT_FALSE(core->next_batch());
    core->batch_taken(receipt_of(*first));
    EXPECT_FALSE(core->done());
    core->batch_taken(receipt_of(*last));
    EXPECT_TRUE(core->done());
}

TEST_F(ChannelFlow, AnEmptyChannelEndsWithABareEndMark) {
    auto core = make(limits(0));
    { Channel channel(core); }
    auto batch = core->next_batch();
    ASSERT_TRUE(batch);
    EXPECT_TRUE(batch->end);
    EXPECT_TRUE(batch->texts.empty());
    EXPECT_EQ(batch->first_index, 0u);
}

TEST_F(ChannelFlow, FailureWakesWaitersAndRefusesLaterSends) {
    auto core = make(limits(0));
    Channel channel(core);
    auto waiting = send(channel, 5);
    EXPECT_FALSE(waiting->outcome);
    core->fail();
    settle();
    ASSERT_TRUE(waiting->outcome);
    ASSERT_FALSE(*waiting->outcome);
    EXPECT_EQ(waiting->outcome->error(), ChannelError::closed);
    EXPECT_FALSE(channel.is_open());

    auto later = send(channel, 5);
    ASSERT_TRUE(later->outcome);
    EXPECT_FALSE(*later->outcome);
    EXPECT_FALSE(core->next_batch());
    EXPECT_TRUE(core->done());
}

TEST_F(ChannelFlow, WakesOncePerFlush) {
    auto core = make(limits(1 << 20));
    Channel channel(core);
    send(channel, 1);
    send(channel, 1);
    EXPECT_EQ(wakes, 1);
    core->begin_flush();
    send(channel, 1);
    EXPECT_EQ(wakes, 2);
}

TEST_F(ChannelFlow, AClosedChannelRefusesSends) {
    auto core = make(limits(1 << 20));
    Channel channel(core);
    channel.close();
    auto refused = send(channel, 1);
    ASSERT_TRUE(refused->outcome);
    EXPECT_FALSE(*refused->outcome);
}

}  // namespace

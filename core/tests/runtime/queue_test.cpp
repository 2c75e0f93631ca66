/*
 * Exercises the bounded queue, whose copyable sender and receiver ends share one buffer. Items go
 * straight to a waiting receiver or into the buffer, and sends wait in arrival order when there is
 * no room. The last sender's leaving lets receivers drain the buffer and then see closed, while
 * the last receiver's leaving or a close() fails the sends with their items handed back.
 * Single-threaded tests step through this with Captured handlers and settle(io). The storm tests
 * use a worker pool, where the test must drop its own ends before joining, or the coroutines would
 * wait for ever.
 */
#include "runtime/queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/close_signal.hpp"
#include "runtime/race.hpp"
#include "runtime/timeout.hpp"
#include "runtime/worker_pool.hpp"
#include "runtime_test_support.hpp"

namespace talvik::runtime {
namespace {

using testing::Captured;
using testing::settle;
using SendOutcome = Result<void, SendError<std::unique_ptr<int>>>;
using ReceiveOutcome = Result<std::unique_ptr<int>, ReceiveError>;
using IntSend = Result<void, SendError<int>>;
using IntReceive = Result<int, ReceiveError>;

// A move-only item: the queue cannot copy it, and its address shows whether the same object comes
// back.
std::unique_ptr<int> boxed(int value) {
    return std::make_unique<int>(value);
}

TEST(BoundedQueue, KeepsOrderAndRefusesTryWhenFullOrEmpty) {
    auto [sender, receiver] = make_bounded_queue<int>(3);
    EXPECT_EQ(sender.capacity(), 3u);
    // The answer is empty and not closed, because a sender is still there and an item may yet
    // come.
    EXPECT_EQ(receiver.try_receive().error(), ReceiveError::empty);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(sender.try_send(i));
    }
    // A refused item travels back inside the error, so the caller can keep it or try again.
    auto refused = sender.try_send(4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, SendFailure::full);
    EXPECT_EQ(refused.error().item, 4);
    EXPECT_EQ(receiver.size(), 3u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(receiver.try_receive().value(), i);
    }
    EXPECT_EQ(receiver.try_receive().error(), ReceiveError::empty);
}

TEST(BoundedQueue, CapacityZeroHoldsOneItem) {
    auto [sender, receiver] = make_bounded_queue<int>(0);
    // A capacity of zero is raised to one, so that the queue can buffer at all.
    EXPECT_EQ(sender.capacity(), 1u);
    EXPECT_TRUE(sender.try_send(1));
    EXPECT_EQ(sender.try_send(2).error().reason, SendFailure::full);
}

TEST(BoundedQueue, ReceiversDrainWhatIsBufferedAfterTheLastSenderIsGone) {
    asio::io_context io;
    auto queue = make_bounded_queue<int>(4);
    Sender<int> copy = queue.sender;
    ASSERT_TRUE(queue.sender.try_send(1));
    ASSERT_TRUE(copy.try_send(2));
    { auto gone = std::move(queue.sender); }
    ASSERT_TRUE(copy.try_send(3)) << "one sender is left";
    { auto gone = std::move(copy); }
    // No sender is left, yet the three buffered items still come out in order across both former
    // senders. Closed is reported only once the buffer is empty.
    for (int i = 1; i <= 3; ++i) {
        Captured<IntReceive> got;
        queue.receiver.async_receive(got.handler(io));
        settle(io);
        ASSERT_TRUE(got.result && got.result->has_value());
        EXPECT_EQ(got.result->value(), i);
    }
    Captured<IntReceive> end;
    queue.receiver.async_receive(end.handler(io));
    settle(io);
    ASSERT_TRUE(end.result);
    EXPECT_EQ(end.result->error(), ReceiveError::closed);
    // A polling caller gets closed here instead of empty, and so learns that asking again is
    // pointless.
    EXPECT_EQ(queue.receiver.try_receive().error(), ReceiveError::closed);
}

TEST(BoundedQueue, WaitingReceiverIsWokenByASendAndByTheLastSenderLeaving) {
    asio::io_context io;
    auto queue = make_bounded_queue<std::unique_ptr<int>>(2);
    Captured<ReceiveOutcome> first;
    queue.receiver.async_receive(first.handler(io));
    settle(io);
    EXPECT_FALSE(first.result);
    ASSERT_TRUE(queue.sender.try_send(boxed(5)));
    EXPECT_EQ(queue.receiver.size(), 0u) << "handed straight to the waiting receiver";
    settle(io);
    ASSERT_TRUE(first.result && first.result->has_value());
    EXPECT_EQ(*first.result->value(), 5);

    Captured<ReceiveOutcome> second;
    queue.receiver.async_receive(second.handler(io));
    // The receiver is parked before the sender goes, so it is the leaving itself that has to wake
    // it.
    settle(io);
    { auto gone = std::move(queue.sender); }
    settle(io);
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.result->error(), ReceiveError::closed);
}

// Resume::after_caller: a receiver freed from a worker runs on that worker, after the handler
// that freed it; from a thread outside the pool it is still delivered.
TEST(BoundedQueue, AReceiverResumedAfterTheCallerRunsOnTheCallersWorkerOnceItsHandlerReturns) {
    using namespace std::chrono_literals;
    WorkerPool pool(3);
    auto [sender, receiver] = make_bounded_queue<int>(2);
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::thread::id> receiver_thread;
        bool sender_done_when_received = false;
        // Written before the send that frees the receiver and read after received() has returned,
        // so it needs no lock of its own.
        std::thread::id sender_thread;
        // Atomic because a receiver resumed too early would read it while the sending handler is
        // still running.
        std::atomic<bool> sender_done{false};
    };
    // Shared with the handlers, so the record stays valid if a failed assertion ends the test
    // while one is still pending.
    auto seen = std::make_shared<Seen>();
    auto receive = [&] {
        std::lock_guard lock(seen->mutex);
        // Cleared so that the next received() cannot be satisfied by an earlier delivery.
        seen->receiver_thread.reset();
        // Parked before this returns: the queue is empty.
        receiver.async_receive(asio::bind_executor(pool.executor(), [seen](IntReceive) {
            std::lock_guard held(seen->mutex);
            seen->receiver_thread = std::this_thread::get_id();
            seen->sender_done_when_received = seen->sender_done.load();
            seen->changed.notify_all();
        }));
    };
    auto received = [&] {
        std::unique_lock lock(seen->mutex);
        return seen->changed.wait_for(lock, 10s, [&] { return seen->receiver_thread.has_value(); });
    };

    receive();
    asio::post(pool.executor(), [sender = sender, seen]() mutable {
        seen->sender_thread = std::this_thread::get_id();
        // The second argument is a depth: the item is accepted only while fewer than that many are
        // buffered. Here the parked receiver takes it directly.
        EXPECT_TRUE(sender.try_send(1, 2, Resume::after_caller));
        // Two idle workers could take a posted receiver meanwhile; a deferred one waits.
        std::this_thread::sleep_for(100ms);
        // Set after the sleep, so a receiver that ran on another worker in the meantime would have
        // recorded false.
        seen->sender_done = true;
    });
    ASSERT_TRUE(received());
    {
        std::lock_guard lock(seen->mutex);
        // Both halves are needed: the same thread shows that the resumption stayed on this worker,
        // and the flag shows that it came after the handler.
        EXPECT_EQ(*seen->receiver_thread, seen->sender_thread);
        EXPECT_TRUE(seen->sender_done_when_received);
    }

    // In the second round the sending thread is no pool worker and has no handler to return from,
    // so the delivery must still reach the pool.
    receive();
    ASSERT_TRUE(sender.try_send(2, 2, Resume::after_caller)) << "from this plain thread";
    EXPECT_TRUE(received());
}

TEST(BoundedQueue, SendersWaitingOnAFullQueueAreServedInArrivalOrder) {
    asio::io_context io;
    auto queue = make_bounded_queue<int>(1);
    // Takes the only place, so that all four sends below have to wait.
    ASSERT_TRUE(queue.sender.try_send(0));
    std::vector<std::unique_ptr<Captured<IntSend>>> sends;
    for (int i = 1; i <= 4; ++i) {
        sends.push_back(std::make_unique<Captured<IntSend>>());
        queue.sender.async_send(i, sends.back()->handler(io));
        // Each send is parked before the next one starts, which makes the arrival order certain.
        settle(io);
    }
    for (auto& send : sends) {
        EXPECT_FALSE(send->result);
    }
    EXPECT_EQ(queue.sender.try_send(99).error().reason, SendFailure::full)
        << "a try_send never overtakes waiting senders";
    // Each receive frees the one place for the longest-waiting send: taking 0 lets 1 in, taking 1
    // lets 2 in, and so on up to 4.
    for (int expected = 0; expected <= 4; ++expected) {
        EXPECT_EQ(queue.receiver.try_receive().value(), expected);
        settle(io);
    }
    for (auto& send : sends) {
        ASSERT_TRUE(send->result);
        EXPECT_TRUE(send->result->has_value());
    }
}

TEST(BoundedQueue, AShallowSendWaitsUntilFewerItemsAreBufferedAndOthersQueueBehindIt) {
    asio::io_context io;
    auto queue = make_bounded_queue<int>(8);
    ASSERT_TRUE(queue.sender.try_send(1));
    ASSERT_TRUE(queue.sender.try_send(2));
    EXPECT_EQ(queue.sender.try_send(3, 2).error().reason, SendFailure::full)
        << "two are buffered: a send within two does not go in";
    Captured<IntSend> shallow;
    // The depth comes first here and the item second, the reverse of try_send(3, 2) above: item 3
    // waits until fewer than two are buffered.
    queue.sender.async_send_within(2, 3, shallow.handler(io));
    settle(io);
    EXPECT_FALSE(shallow.result) << "waits although the queue has room";
    Captured<IntSend> plain;
    queue.sender.async_send(4, plain.handler(io));
    settle(io);
    EXPECT_FALSE(plain.result) << "a later send waits behind it";
    // Only two of eight places are taken, but a try_send must not pass the sends already waiting.
    EXPECT_EQ(queue.sender.try_send(5).error().reason, SendFailure::full);

    // Leaves one item buffered, which is below the depth of two, so item 3 goes in and the buffer
    // holds 2 and 3.
    EXPECT_EQ(queue.receiver.try_receive().value(), 1);
    settle(io);
    ASSERT_TRUE(shallow.result);
    EXPECT_TRUE(shallow.result->has_value());
    EXPECT_FALSE(plain.result) << "one item is taken, one goes in";
    // Taking 2 makes room for the waiting 4, so the loop finds 2, 3 and 4 in the order the sends
    // were started.
    for (int expected = 2; expected <= 4; ++expected) {
        EXPECT_EQ(queue.receiver.try_receive().value(), expected);
        settle(io);
    }
    ASSERT_TRUE(plain.result);
    EXPECT_TRUE(plain.result->has_value());
    // Nothing is buffered now, and zero is fewer than one.
    EXPECT_TRUE(queue.sender.try_send(6, 1)) << "an empty queue takes a send within one";
}

TEST(BoundedQueue, LastReceiverLeavingWakesWaitingSendersWithTheirItems) {
    asio::io_context io;
    auto queue = make_bounded_queue<std::unique_ptr<int>>(1);
    auto tracker = std::make_shared<int>(0);
    // Watches the item without keeping it alive. Once tracker has been moved into the queue, the
    // buffer is its only owner.
    std::weak_ptr<int> buffered_watch = tracker;
    auto buffered = make_bounded_queue<std::shared_ptr<int>>(1);
    ASSERT_TRUE(buffered.sender.try_send(std::move(tracker)));

    ASSERT_TRUE(queue.sender.try_send(boxed(0)));
    Captured<SendOutcome> waiting;
    auto item = boxed(1);
    // Noted before the move and only compared later, to show that the failed send returns the very
    // same object.
    int* address = item.get();
    queue.sender.async_send(std::move(item), waiting.handler(io));
    settle(io);
    EXPECT_FALSE(waiting.result);

    // With two receivers the queue must survive the first one's leaving, and only the second ends
    // the waiting send.
    Receiver<std::unique_ptr<int>> copy = queue.receiver;
    { auto gone = std::move(queue.receiver); }
    settle(io);
    EXPECT_FALSE(waiting.result) << "a receiver is still there";
    EXPECT_FALSE(queue.sender.is_closed());
    { auto gone = std::move(copy); }
    settle(io);
    ASSERT_TRUE(waiting.result && !waiting.result->has_value());
    EXPECT_EQ(waiting.result->error().reason, SendFailure::closed);
    EXPECT_EQ(waiting.result->error().item.get(), address);
    EXPECT_TRUE(queue.sender.is_closed());
    auto after = queue.sender.try_send(boxed(2));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().reason, SendFailure::closed);

    // Items left in a queue whose receivers are all gone are destroyed with it.
    { auto gone = std::move(buffered.receiver); }
    // The sender is still alive at this point, so the buffered item went when the last receiver
    // left and did not wait for the senders.
    EXPECT_TRUE(buffered_watch.expired());
}

TEST(BoundedQueue, CloseByAReceiverShutsSendersOutButKeepsTheBuffer) {
    asio::io_context io;
    auto queue = make_bounded_queue<int>(2);
    ASSERT_TRUE(queue.sender.try_send(1));
    ASSERT_TRUE(queue.sender.try_send(2));
    // The buffer is full, so this send is parked when close() comes and must be woken with its
    // item.
    Captured<IntSend> waiting;
    queue.sender.async_send(3, waiting.handler(io));
    settle(io);
    // Unlike leaving, close() keeps this receiver usable: the buffered 1 and 2 can still be taken
    // before it reports closed.
    queue.receiver.close();
    settle(io);
    ASSERT_TRUE(waiting.result && !waiting.result->has_value());
    EXPECT_EQ(waiting.result->error().reason, SendFailure::closed);
    EXPECT_EQ(waiting.result->error().item, 3);
    EXPECT_EQ(queue.sender.try_send(4).error().reason, SendFailure::closed);
    EXPECT_EQ(queue.receiver.try_receive().value(), 1);
    EXPECT_EQ(queue.receiver.try_receive().value(), 2);
    EXPECT_EQ(queue.receiver.try_receive().error(), ReceiveError::closed);
}

TEST(BoundedQueue, ReceiveStartedThroughAReceiverThatGoesEndsClosed) {
    asio::io_context io;
    auto queue = make_bounded_queue<int>(2);
    Captured<IntReceive> waiting;
    // A pending receive does not count as a receiver. It cannot keep the queue open once the
    // object it was started through is gone.
    queue.receiver.async_receive(waiting.handler(io));
    settle(io);
    { auto gone = std::move(queue.receiver); }
    settle(io);
    ASSERT_TRUE(waiting.result);
    EXPECT_EQ(waiting.result->error(), ReceiveError::closed);
    EXPECT_TRUE(queue.sender.is_closed());
}

TEST(BoundedQueue, CloseWakesIdleReceivers) {
    asio::io_context io;
    auto queue = make_bounded_queue<int>(2);
    Captured<IntReceive> waiting;
    queue.receiver.async_receive(waiting.handler(io));
    settle(io);
    // The buffer is empty and a sender is alive, so only close() can end this wait.
    queue.receiver.close();
    settle(io);
    ASSERT_TRUE(waiting.result);
    EXPECT_EQ(waiting.result->error(), ReceiveError::closed);
}

TEST(BoundedQueue, CancelledSendOnAFullQueueReturnsItsItemAndQueuesNothing) {
    asio::io_context io;
    auto queue = make_bounded_queue<std::unique_ptr<int>>(1);
    ASSERT_TRUE(queue.sender.try_send(boxed(0)));
    Captured<SendOutcome> first;
    Captured<SendOutcome> second;
    auto item = boxed(1);
    int* address = item.get();
    queue.sender.async_send(std::move(item), first.handler(io));
    // The second send waits behind the first, so the cancellation must take out the head of the
    // line without disturbing the rest.
    queue.sender.async_send(boxed(2), second.handler(io));
    settle(io);
    first.cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(first.result && !first.result->has_value());
    EXPECT_EQ(first.result->error().reason, SendFailure::cancelled);
    EXPECT_EQ(first.result->error().item.get(), address);
    EXPECT_FALSE(second.result);

    // Frees the only place, which must go to item 2 and not to the cancelled item 1.
    EXPECT_EQ(*queue.receiver.try_receive().value(), 0);
    settle(io);
    ASSERT_TRUE(second.result && second.result->has_value()) << "the next waiter moved up";
    EXPECT_EQ(*queue.receiver.try_receive().value(), 2);
    // Empty after item 2, so the cancelled send left nothing behind.
    EXPECT_EQ(queue.receiver.try_receive().error(), ReceiveError::empty);
}

TEST(BoundedQueue, CancelledReceiveTakesNothing) {
    asio::io_context io;
    auto queue = make_bounded_queue<int>(2);
    Captured<IntReceive> cancelled;
    queue.receiver.async_receive(cancelled.handler(io));
    settle(io);
    // The other tests here that emit a cancellation use terminal, and the weaker partial must end
    // a waiting receive too.
    cancelled.cancel.emit(asio::cancellation_type::partial);
    settle(io);
    ASSERT_TRUE(cancelled.result);
    EXPECT_EQ(cancelled.result->error(), ReceiveError::cancelled);

    ASSERT_TRUE(queue.sender.try_send(7));
    // Had the cancelled wait kept its place, item 7 would have been handed to an operation that is
    // already over, and lost.
    EXPECT_EQ(queue.receiver.size(), 1u) << "the cancelled receiver no longer waits";
    EXPECT_EQ(queue.receiver.try_receive().value(), 7);
}

TEST(BoundedQueue, CancellationThatComesAfterTheItemKeepsTheItem) {
    asio::io_context io;
    auto queue = make_bounded_queue<int>(2);
    Captured<IntReceive> got;
    queue.receiver.async_receive(got.handler(io));
    settle(io);
    ASSERT_TRUE(queue.sender.try_send(3));
    // The send has given item 3 to the waiting receive, but the handler has not run yet. Reporting
    // cancelled now would lose the item, so the late cancellation must have no effect.
    got.cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(got.result && got.result->has_value());
    EXPECT_EQ(got.result->value(), 3);
}

TEST(BoundedQueue, WeakSenderDoesNotKeepTheQueueOpen) {
    asio::io_context io;
    auto queue = make_bounded_queue<int>(2);
    WeakSender<int> weak = queue.sender.downgrade();
    {
        // An upgraded sender counts like any other. After the original is moved away below, it is
        // the only one holding the queue open.
        auto upgraded = weak.upgrade();
        ASSERT_TRUE(upgraded);
        { auto gone = std::move(queue.sender); }
        ASSERT_TRUE(upgraded->try_send(1)) << "the upgraded sender keeps the queue open";
        Captured<IntReceive> got;
        queue.receiver.async_receive(got.handler(io));
        settle(io);
        ASSERT_TRUE(got.result && got.result->has_value());
    }
    // The upgraded sender went with the block above and only the weak one remains, so the wait
    // ends closed.
    Captured<IntReceive> end;
    queue.receiver.async_receive(end.handler(io));
    settle(io);
    ASSERT_TRUE(end.result);
    EXPECT_EQ(end.result->error(), ReceiveError::closed);
    EXPECT_FALSE(weak.upgrade()) << "a finished queue is not reopened";
    // A default-made weak sender belongs to no queue, so there is nothing to upgrade to.
    EXPECT_FALSE(WeakSender<int>().upgrade());
}

TEST(BoundedQueue, MovedFromEndsFailWithoutTouchingTheQueue) {
    asio::io_context io;
    auto queue = make_bounded_queue<int>(1);
    auto sender = std::move(queue.sender);
    auto receiver = std::move(queue.receiver);
    // A moved-from end answers like the end of a closed queue, although the real queue is open and
    // has room.
    EXPECT_EQ(queue.sender.try_send(1).error().reason, SendFailure::closed);
    EXPECT_TRUE(queue.sender.is_closed());
    EXPECT_EQ(queue.receiver.try_receive().error(), ReceiveError::closed);
    Captured<IntSend> send;
    queue.sender.async_send(2, send.handler(io));
    settle(io);
    ASSERT_TRUE(send.result && !send.result->has_value());
    EXPECT_EQ(send.result->error().item, 2);
    // The single place is still free, which shows that neither 1 nor 2 slipped in through the
    // moved-from sender.
    EXPECT_TRUE(sender.try_send(3));
    EXPECT_EQ(receiver.try_receive().value(), 3);
}

// Producers and consumers on a four-thread pool, through a queue much smaller than the traffic:
// every item arrives exactly once, and each consumer sees each producer's items in the order
// they were sent.
TEST(BoundedQueue, ManyProducersAndConsumersLoseAndDuplicateNothing) {
    constexpr int producers = 8;
    constexpr int consumers = 4;
    // 8 * 500 = 4000 items pass through four places, so both sends and receives have to wait
    // often.
    constexpr int per_producer = 500;
    struct Item {
        int producer;
        int sequence;
    };
    WorkerPool pool(4);
    auto queue = make_bounded_queue<Item>(4);
    std::mutex seen_mutex;
    // seen[p] collects the sequence numbers of producer p from all consumers, under seen_mutex.
    std::vector<std::vector<int>> seen(producers);
    std::atomic<int> out_of_order{0};
    std::atomic<int> failed_sends{0};

    for (int c = 0; c < consumers; ++c) {
        asio::co_spawn(
            pool.executor(),
            [&, receiver = queue.receiver]() mutable -> asio::awaitable<void> {
                // Kept per consumer, since items taken by different consumers have no order
                // between them. Starting at -1 lets sequence 0 pass.
                std::vector<int> last(producers, -1);
                for (;;) {
                    auto item = co_await receiver.receive();
                    // Closed is the normal end of a consumer: every sender is gone and the buffer
                    // is drained.
                    if (!item) {
                        EXPECT_EQ(item.error(), ReceiveError::closed);
                        co_return;
                    }
                    // Equal numbers count as well, so an item delivered twice to the same consumer
                    // is caught here.
                    if (item->sequence <= last[static_cast<std::size_t>(item->producer)]) {
                        out_of_order.fetch_add(1);
                    }
                    last[static_cast<std::size_t>(item->producer)] = item->sequence;
                    // Taken after the co_await and released at the end of the iteration. A
                    // std::mutex must not be held across a suspension, as the coroutine may resume
                    // on another thread.
                    std::lock_guard lock(seen_mutex);
                    seen[static_cast<std::size_t>(item->producer)].push_back(item->sequence);
                }
            },
            asio::detached);
    }
    { auto gone = std::move(queue.receiver); }
    // The test's own receiver is gone by now, so the queue's receivers are the consumers' copies
    // alone.
    for (int p = 0; p < producers; ++p) {
        asio::co_spawn(
            pool.executor(),
            [&, sender = queue.sender, p]() mutable -> asio::awaitable<void> {
                for (int i = 0; i < per_producer; ++i) {
                    // Giving up the thread before every third send varies how the producers' items
                    // interleave.
                    if (i % 3 == 0) {
                        co_await testing::yield_once();
                    }
                    if (!co_await sender.send(Item{p, i})) {
                        failed_sends.fetch_add(1);
                    }
                }
            },
            asio::detached);
    }
    { auto gone = std::move(queue.sender); }
    // Can only finish because the test's own sender was dropped first. With it alive the queue
    // would stay open and the consumers would wait for ever.
    testing::join_within_guard(pool);

    EXPECT_EQ(failed_sends.load(), 0);
    EXPECT_EQ(out_of_order.load(), 0);
    for (int p = 0; p < producers; ++p) {
        auto& got = seen[static_cast<std::size_t>(p)];
        // One producer's items are recorded by four consumers in mixed order. Sorted, they must
        // read 0 to 499, so the size and the values together rule out losses and duplicates.
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got.size(), static_cast<std::size_t>(per_producer)) << "producer " << p;
        for (int i = 0; i < per_producer; ++i) {
            ASSERT_EQ(got[static_cast<std::size_t>(i)], i) << "producer " << p;
        }
    }
}

// Every send and every receive is given a tiny time limit, so waits are cancelled all the time,
// often at the very moment they are satisfied. Items are move-only; a producer re-sends the very
// item a cancelled send hands back. Nothing may be lost or delivered twice.
TEST(BoundedQueue, CancellationStormLosesAndDuplicatesNothing) {
    constexpr int producers = 4;
    constexpr int per_producer = 300;
    WorkerPool pool(4);
    auto queue = make_bounded_queue<std::unique_ptr<int>>(2);
    std::mutex seen_mutex;
    std::multiset<int> seen;
    std::atomic<int> cancelled_sends{0};
    std::atomic<int> timed_out_receives{0};

    for (int c = 0; c < 3; ++c) {
        asio::co_spawn(
            asio::make_strand(pool.executor()),
            [&, receiver = queue.receiver, c]() mutable -> asio::awaitable<void> {
                for (int n = 0;; ++n) {
                    // The limits cycle through 0, 20, 40 and 60 microseconds, shifted by c so that
                    // the consumers do not time out together.
                    auto item = co_await with_timeout(receiver.receive(),
                                                      std::chrono::microseconds((n + c) % 4 * 20));
                    // The outer level is empty when the limit won. The receive then took nothing,
                    // and the next round asks again.
                    if (!item) {
                        timed_out_receives.fetch_add(1);
                        continue;
                    }
                    if (!item->has_value()) {
                        EXPECT_EQ(item->error(), ReceiveError::closed);
                        co_return;
                    }
                    // Locked only after the wait is over, so the lock is not held while the
                    // coroutine is suspended.
                    std::lock_guard lock(seen_mutex);
                    seen.insert(*item->value());
                }
            },
            asio::detached);
    }
    { auto gone = std::move(queue.receiver); }
    for (int p = 0; p < producers; ++p) {
        asio::co_spawn(
            asio::make_strand(pool.executor()),
            [&, sender = queue.sender, p]() mutable -> asio::awaitable<void> {
                for (int i = 0; i < per_producer; ++i) {
                    // Gives every item a number of its own: producer 2 with i = 5 sends 605, and
                    // all producers together cover 0 to 1199.
                    auto item = boxed(p * per_producer + i);
                    for (int attempt = 0;; ++attempt) {
                        // The send's own result comes back here even when it is cut short, because
                        // a cancelled send carries the item in its error. The limits cycle through
                        // 0, 15 and 30 microseconds.
                        auto sent =
                            co_await cancel_after(sender.send(std::move(item)),
                                                  std::chrono::microseconds(attempt % 3 * 15));
                        if (sent) {
                            break;
                        }
                        if (sent.error().reason != SendFailure::cancelled) {
                            ADD_FAILURE() << "send failed for another reason";
                            break;
                        }
                        cancelled_sends.fetch_add(1);
                        // The send above moved the item out, so it has to be taken back. Otherwise
                        // the next attempt would send an empty pointer.
                        item = std::move(sent.error().item);
                    }
                }
            },
            asio::detached);
    }
    { auto gone = std::move(queue.sender); }
    testing::join_within_guard(pool);

    ASSERT_EQ(seen.size(), static_cast<std::size_t>(producers * per_producer));
    int expected = 0;
    // A multiset iterates in sorted order, so the values must count up from 0. With 0, 1, 1 the
    // third value would meet an expected 2 and fail.
    for (int value : seen) {
        ASSERT_EQ(value, expected++) << "lost or duplicated";
    }
    // Not asserted (timing decides), but shown so a run that never cancelled is visible.
    RecordProperty("cancelled_sends", cancelled_sends.load());
    RecordProperty("timed_out_receives", timed_out_receives.load());
}

// Counts itself as dropped if it is destroyed without having been claimed.
struct Tracked {
    explicit Tracked(std::atomic<int>& dropped) : dropped_(&dropped) {}
    // The duty to count moves along with the item, and the moved-from object holds null. However
    // often an item is moved, it is counted as dropped at most once.
    Tracked(Tracked&& other) noexcept : dropped_(std::exchange(other.dropped_, nullptr)) {}
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked() {
        if (dropped_) {
            dropped_->fetch_add(1);
        }
    }
    // Called for an item that was received or handed back, so that its destruction is not counted
    // as a drop.
    void claim() { dropped_ = nullptr; }

  private:
    std::atomic<int>* dropped_;
};

// Producers keep a small queue full while the only consumer takes some items and then goes.
// Every producer must wake (its waiting send failing with its item handed back), and every item
// is accounted for: received, handed back, or destroyed with the buffer of the closed queue.
TEST(BoundedQueue, LastReceiverLeavingWhileManySendersWait) {
    constexpr int producers = 8;
    constexpr int taken_before_leaving = 50;
    WorkerPool pool(4);
    auto queue = make_bounded_queue<Tracked>(2);
    std::atomic<int> accepted{0};
    std::atomic<int> handed_back{0};
    std::atomic<int> received{0};
    std::atomic<int> dropped{0};
    std::atomic<int> producers_done{0};
    for (int p = 0; p < producers; ++p) {
        asio::co_spawn(
            pool.executor(),
            [&, sender = queue.sender]() mutable -> asio::awaitable<void> {
                // Runs until a send fails, so a producer can end only because the queue was closed
                // under it.
                for (;;) {
                    auto sent = co_await sender.send(Tracked(dropped));
                    if (sent) {
                        accepted.fetch_add(1);
                        continue;
                    }
                    EXPECT_EQ(sent.error().reason, SendFailure::closed);
                    // The returned item is counted as handed back. Unclaimed, it would also count
                    // as dropped when `sent` goes, and the sum at the end would not balance.
                    sent.error().item.claim();
                    handed_back.fetch_add(1);
                    producers_done.fetch_add(1);
                    co_return;
                }
            },
            asio::detached);
    }
    { auto gone = std::move(queue.sender); }
    // The receiver is moved into the coroutine, not copied, so the end of that coroutine takes the
    // last receiver away.
    asio::co_spawn(
        pool.executor(),
        [&, receiver = std::move(queue.receiver)]() mutable -> asio::awaitable<void> {
            for (int i = 0; i < taken_before_leaving; ++i) {
                auto item = co_await receiver.receive();
                if (!item) {
                    ADD_FAILURE() << "the queue closed early";
                    co_return;
                }
                // Claimed before it goes out of scope, so that dropped counts only items nobody
                // took.
                item->claim();
                received.fetch_add(1);
            }
            // Going out of scope at the end of the coroutine closes the queue.
        },
        asio::detached);
    testing::join_within_guard(pool);
    EXPECT_EQ(producers_done.load(), producers);
    // Each producer stops at its first failed send, so exactly one item per producer comes back.
    EXPECT_EQ(handed_back.load(), producers);
    EXPECT_EQ(received.load(), taken_before_leaving);
    // If two items are still buffered when the consumer goes, 52 were accepted: 50 received and 2
    // dropped.
    EXPECT_EQ(accepted.load(), received.load() + dropped.load())
        << "an accepted item was neither received nor destroyed with the buffer";
}

// Asio's own awaitable operators, with the primitives' cancellation: the loser of || is cancelled
// and leaves the queue as it was.
TEST(BoundedQueue, AsioAwaitableOperatorsCancelTheLosingReceive) {
    using namespace asio::experimental::awaitable_operators;
    WorkerPool pool(2);
    auto queue = make_bounded_queue<int>(2);
    auto signal = make_close_signal();
    // Raised beforehand, so the wait can complete at once, while the receive on the empty queue
    // has nothing to take.
    ASSERT_TRUE(signal.sender.raise());
    // Both sides of || run on this strand, so the pool's two workers cannot run them at the same
    // time.
    auto strand = asio::make_strand(pool.executor());
    auto winner = testing::run_blocking(strand, [&]() -> asio::awaitable<std::size_t> {
        // The index names the operand that won: 0 for the receive, 1 for the signal.
        auto either = co_await (queue.receiver.receive() || signal.receiver.wait());
        co_return either.index();
    }());
    EXPECT_EQ(winner, 1u);
    ASSERT_TRUE(queue.sender.try_send(4));
    EXPECT_EQ(queue.receiver.size(), 1u) << "the losing receive no longer waits";

    auto got = testing::run_blocking(strand, [&]() -> asio::awaitable<int> {
        auto either = co_await (queue.receiver.receive() || signal.receiver.wait());
        // -1 marks a win of the signal. It cannot be mistaken for the item, which is 4.
        co_return either.index() == 0 ? std::get<0>(either).value() : -1;
    }());
    // Both are ready: whichever wins, the item must still be somewhere.
    if (got == -1) {
        // The receive lost, so it must have left the item in the queue, where it is picked up now.
        EXPECT_EQ(queue.receiver.try_receive().value(), 4);
    } else {
        EXPECT_EQ(got, 4);
    }
}

}  // namespace
}  // namespace talvik::runtime

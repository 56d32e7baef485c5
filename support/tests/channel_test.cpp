/*
 * Exercises a channel from both of its ends: what a sender is told when there is no room or no
 * receiver, and what a receiver gets when values run out or senders go. Most cases run on one
 * thread, so their outcome rests on call order alone. The blocking and select cases add a second
 * thread that sends through its own copy of the sender.
 */
#include <gtest/gtest.h>

#include <thread>

#include "recorder_support/channel.h"

using namespace recorder_support;
using namespace std::chrono_literals;

TEST(Channel, SendToClosedChannelIsDroppedSilently) {
    auto [tx, rx] = unbounded_channel<int>();
    rx.close();
    EXPECT_FALSE(tx.send(1));
    EXPECT_EQ(tx.try_send(2), TrySend::Closed);
    EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, BoundedRefusesWhenFullAndAcceptsAfterReceive) {
    auto [tx, rx] = bounded_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), TrySend::Sent);
    EXPECT_EQ(tx.try_send(2), TrySend::Sent);
    EXPECT_EQ(tx.try_send(3), TrySend::Full);
    EXPECT_EQ(rx.try_recv(), 1);
    // Receiving 1 brought the count from 2 down to 1, so the value refused above now fits.
    EXPECT_EQ(tx.try_send(3), TrySend::Sent);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 3);
}

TEST(Channel, WeighedRefusesOnceTheWeightHeldReachesTheBound) {
    // Room is judged by the weight already held, not by what the new value would add: at 8 of 10
    // another 8 is accepted and the total overshoots to 16. Taking one out leaves 8, then two
    // single letters bring it to exactly 10, which already refuses.
    auto [tx, rx] = weighed_channel<std::string>(
        10, [](const std::string& s) -> std::size_t { return s.size(); });
    EXPECT_EQ(tx.try_send("abcdefgh"), TrySend::Sent);
    EXPECT_EQ(tx.try_send("abcdefgh"), TrySend::Sent) << "8 held: room is left";
    EXPECT_EQ(tx.try_send("a"), TrySend::Full) << "16 held";
    EXPECT_EQ(rx.try_recv(), "abcdefgh");
    EXPECT_EQ(tx.try_send("a"), TrySend::Sent);
    EXPECT_EQ(tx.try_send("a"), TrySend::Sent);
    EXPECT_EQ(tx.try_send("a"), TrySend::Full) << "10 held";
    EXPECT_EQ(rx.len(), 3u);
}

TEST(Channel, ClosesForReceiverWhenLastSenderGoesButKeepsWaitingValues) {
    auto [tx, rx] = unbounded_channel<std::string>();
    auto tx2 = tx;
    tx.send("a");
    tx.reset();
    // The copy in tx2 still counts as a sender, so dropping the first one closes nothing.
    EXPECT_FALSE(rx.is_closed());
    tx2.send("b");
    tx2.reset();
    EXPECT_EQ(rx.recv(), "a");
    EXPECT_EQ(rx.recv(), "b");
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, RecvUntilTellsTimeoutFromClosed) {
    auto [tx, rx] = unbounded_channel<int>();
    RecvStatus st{};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_until(start + 30ms, &st), std::nullopt);
    EXPECT_EQ(st, RecvStatus::Timeout);
    // Just the lower limit is checked, since a busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    tx.send(5);
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 1s, &st), 5);
    EXPECT_EQ(st, RecvStatus::Value);
    tx.reset();
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 1s, &st), std::nullopt);
    EXPECT_EQ(st, RecvStatus::Closed);
}

TEST(Channel, BlockingSendWaitsForRoomAndReceiverWakesIt) {
    auto [tx, rx] = bounded_channel<int>(1);
    tx.send(1);
    std::thread t([tx = tx]() mutable { tx.send(2); });
    // Gives the thread time to block on the full channel. If it starts late the values still
    // arrive in the same order, so the test does not fail for it.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    t.join();
}

TEST(Channel, SelectWakesOnEitherChannelAndHonoursDeadline) {
    auto [atx, arx] = unbounded_channel<int>();
    auto [btx, brx] = unbounded_channel<std::string>();
    auto deadline = std::chrono::steady_clock::now() + 20ms;
    EXPECT_EQ(select_ready(arx, brx, deadline), Ready::Timeout);

    std::thread t([btx = btx]() mutable {
        std::this_thread::sleep_for(20ms);
        btx.send("x");
    });
    EXPECT_EQ(select_ready(arx, brx), Ready::Second);
    EXPECT_EQ(brx.try_recv(), "x");
    t.join();

    atx.send(1);
    btx.send("y");
    EXPECT_EQ(select_ready(arx, brx), Ready::First);  // first checked first
    atx.reset();
    // Takes out the 1, so that closure alone can make the first channel ready. The second still
    // holds "y", which shows that a closed first channel also wins over a waiting value.
    arx.try_recv();
    EXPECT_EQ(select_ready(arx, brx), Ready::First);  // closed counts as ready
}

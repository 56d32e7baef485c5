// The frame clock: its interval, the slot rule, and ticks against the real clock.
#include <gtest/gtest.h>

#include <thread>

#include "recorder_capture/pacer.h"
#include "recorder_capture/target_size.h"

using namespace recorder_capture;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The division drops the fraction, so 30 intervals at 30 fps last 999,999,990 ns, 10 ns short of a
// second. The exact slots expected below depend on that.
TEST(Pacer, IntervalIsOneSecondOverFpsTruncated) {
    auto now = recorder_support::now();
    EXPECT_EQ(Pacer(now, 30).interval(), nanoseconds{33'333'333});
    EXPECT_EQ(Pacer(now, 1).interval(), nanoseconds{1'000'000'000});
    EXPECT_EQ(Pacer(now, 60).interval(), nanoseconds{16'666'666});
    EXPECT_EQ(Pacer(now, 7).interval(), nanoseconds{142'857'142});
}

// The slot is the whole number of intervals elapsed, raised to next when that is larger, and a
// negative elapsed time counts as slot 0. The largest elapsed time gives a slot number beyond 32
// bits, hence the 64-bit fields.
TEST(Pacer, SlotFollowsTheClockButNeverGoesBack) {
    struct Case {
        nanoseconds elapsed;
        std::uint64_t next;
        std::uint64_t slot;
    } cases[] = {
        {0ns, 0, 0},
        {33'333'332ns, 0, 0},
        {33'333'333ns, 0, 1},
        {1s, 0, 30},   // 30.000000...: the first picture 1 s late lands on slot 30
        {1s, 31, 31},  // never a slot handed out twice
        {-5ms, 0, 0},  // before the start
        {nanoseconds{INT64_MAX}, 0, 276701163872},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pacer::slot_at(c.elapsed, nanoseconds{33'333'333}, c.next), c.slot)
            << c.elapsed.count() << " next " << c.next;
    }
}

TEST(Pacer, LateStartAndSlowPassReportSkippedSlots) {
    // Started 1 s ago at 30 fps: the first tick returns at once on slot 30.
    Pacer pacer(recorder_support::now() - 1s, 30);
    auto first = pacer.tick();
    EXPECT_EQ(first.slot, 30u);
    // Nothing was handed out before, so slots 0 to 29 count as skipped.
    EXPECT_EQ(first.skipped, 30u);
    auto second = pacer.tick();
    EXPECT_EQ(second.slot, 31u);
    EXPECT_EQ(second.skipped, 0u);
    // A 100 ms screenshot: the next tick skips two slots.
    std::this_thread::sleep_for(100ms);
    // Slot 31 begins at 1,033,333,323 ns; 100 ms more is 1 ns past the start of slot 34, so 32 and
    // 33 are skipped. Waking over 33 ms late would give a later slot.
    auto third = pacer.tick();
    EXPECT_EQ(third.skipped, 2u);
    EXPECT_EQ(third.slot, 34u);
}

TEST(Pacer, FirstTickWaitsForTheStartInstant) {
    auto start = recorder_support::now() + 50ms;
    Pacer pacer(start, 30);
    auto tick = pacer.tick();
    EXPECT_GE(recorder_support::now(), start);
    EXPECT_EQ(tick.slot, 0u);
    EXPECT_EQ(tick.skipped, 0u);
}

// Only the lower bound is checked, so a late wake-up passes. With 0 ms the deadline is already
// reached at the call.
TEST(Pacer, SleepUntilNeverReturnsEarly) {
    for (auto wait : {0ms, 1ms, 2ms, 15ms}) {
        auto deadline = recorder_support::now() + wait;
        sleep_until(deadline);
        EXPECT_GE(recorder_support::now(), deadline);
    }
}

// One ratio scales both sides: 3440x1440 shrinks by 1920/3440, and the height of 803.7 becomes
// 804. An unscaled odd side loses a pixel, and no side goes below 2, even for an empty source.
TEST(TargetSize, FitsTheBoundsNeverUpscalesAndKeepsSidesEven) {
    struct Case {
        std::uint32_t w, h, max_w, max_h;
        PictureSize expected;
    } cases[] = {
        {2560, 1440, 1920, 1080, {1920, 1080}},
        {1366, 768, 1920, 1080, {1366, 768}},
        {1001, 601, 1920, 1080, {1000, 600}},
        {3440, 1440, 1920, 1080, {1920, 804}},
        {1920, 1080, 1920, 1080, {1920, 1080}},
        {1080, 1920, 1920, 1080, {608, 1080}},
        {1, 1, 1920, 1080, {2, 2}},
        {0, 0, 1920, 1080, {2, 2}},
        {641, 481, 320, 240, {320, 240}},
        {5000, 3, 1920, 1080, {1920, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(target_size(c.w, c.h, c.max_w, c.max_h), c.expected)
            << c.w << "x" << c.h << " in " << c.max_w << "x" << c.max_h;
    }
}

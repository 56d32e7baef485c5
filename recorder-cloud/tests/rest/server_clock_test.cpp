// Choosing a clock sample and converting between the local clocks and the service clock.
#include "recorder_cloud/server_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace recorder_cloud {
namespace {

using std::chrono::nanoseconds;

constexpr std::uint64_t kEpoch = recorder_support::kFiletimeUnixEpoch;

// Each sample gets exactly the round trip asked for, since t1 is t0 + rtt. The service time grows
// by one more per sample, so equal round trips still have different offsets: in the first case,
// samples 1 and 2 both take 12 ms but give 4995 and 4996. Choosing the wrong one of a tie
// therefore shows in the offset check.
std::vector<ClockSample> with_rtts(std::initializer_list<double> rtts) {
    std::vector<ClockSample> out;
    double t = 1000;
    for (double rtt : rtts) {
        out.push_back({t, t + 5000 + out.size(), t + rtt});
        t += 100;
    }
    return out;
}

TEST(ClockSample, SmallestRoundTripAndEarliestOnTies) {
    struct Case {
        const char* what;
        std::vector<ClockSample> samples;
        std::optional<std::size_t> chosen;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"40 12 12 30 50 12", with_rtts({40, 12, 12, 30, 50, 12}), 1},
        {"smallest last", with_rtts({9, 8, 7, 6, 5, 4}), 5},
        {"negative skipped", with_rtts({-5, 30, 20, -1, 25, 40}), 2},
        {"NaN skipped", with_rtts({nan, 30, nan, 10, nan, nan}), 3},
        {"zero is usable", with_rtts({3, 0, 0, 3, 3, 3}), 1},
        {"none usable", with_rtts({-1, -2, nan, -4, -5, -6}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = choose_clock_sample(c.samples);
        ASSERT_EQ(got.has_value(), c.chosen.has_value()) << c.what;
        if (!got) continue;
        // Both optionals are known to hold a value here: the assertion above leaves the test when
        // they differ, and an empty pair has just been skipped.
        const ClockSample& s = c.samples[*c.chosen];
        EXPECT_EQ(got->rtt_ms, s.t1 - s.t0) << c.what;
        EXPECT_EQ(got->offset_ms, s.server - (s.t0 + s.t1) * 0.5) << c.what;
    }
}

TEST(ClockSample, OffsetIsServerMinusMidpoint) {
    // The midpoint of 1000 and 1020 is 1010, and 5000 - 1010 gives 3990.
    std::vector<ClockSample> one = {{1000, 5000, 1020}};
    auto got = choose_clock_sample(one);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->offset_ms, 3990);
    EXPECT_EQ(got->rtt_ms, 20);
}

TEST(ServerClock, WallClockToServerMilliseconds) {
    EXPECT_EQ(unix_ms_of_filetime(kEpoch), 0);
    // A time before the Unix epoch must clamp to 0; a plain unsigned subtraction would wrap to a
    // huge value.
    EXPECT_EQ(unix_ms_of_filetime(kEpoch - 1), 0);
    EXPECT_EQ(unix_ms_of_filetime(0), 0);
    // 1.5 ms and 100 ns: the fraction is kept.
    EXPECT_DOUBLE_EQ(unix_ms_of_filetime(kEpoch + 15001), 1.5001);
    // The ULL suffix carries the product, 1.7e16 ticks of 100 ns, in 64 bits.
    EXPECT_DOUBLE_EQ(unix_ms_of_filetime(kEpoch + 1'700'000'000ULL * 10'000'000), 1.7e12);
    EXPECT_DOUBLE_EQ(to_server_ms(kEpoch + 20'000, std::nullopt), 2);
    EXPECT_DOUBLE_EQ(to_server_ms(kEpoch + 20'000, 250.5), 252.5);
    // The clamp comes before the offset: 2 ms before the epoch counts as 0, so the result is 250.5
    // and not 248.5.
    EXPECT_DOUBLE_EQ(to_server_ms(kEpoch - 20'000, 250.5), 250.5);
}

TEST(ServerClock, ServerTimeToLocalInstant) {
    // Ten hours after the clock's origin, so that the case going back eleven hours would land
    // before it.
    const auto now = recorder_support::Instant(std::chrono::hours(10));
    const double now_ms = 1'700'000'000'000.0;
    const double offset = 3000;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double server_ms;
        recorder_support::Instant expected;
    };
    // The expected instant is now plus (server_ms - offset - now_ms). Where that distance is not a
    // number or leads outside the clock's range, the result falls back to now.
    const std::vector<Case> cases = {
        {"1500 ms ahead", now_ms + offset + 1500, now + std::chrono::milliseconds(1500)},
        {"200 ms behind", now_ms + offset - 200, now - std::chrono::milliseconds(200)},
        {"exactly now", now_ms + offset, now},
        {"a fraction kept to the ns", now_ms + offset + 0.25, now + nanoseconds(250'000)},
        {"before the clock's origin", now_ms + offset - 11 * 3600e3, now},
        {"not a number", std::nan(""), now},
        {"too far ahead", 1e300, now},
        {"infinitely behind", -inf, now},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server_ms_to_instant_at(offset, c.server_ms, now_ms, now), c.expected) << c.what;
}

TEST(ServerClock, ReadsTheClocksItself) {
    auto before = recorder_support::now();
    auto ms = unix_ms_of_filetime(recorder_support::filetime_now());
    // With an offset of -500, the service time ms + 1000 is the local time ms + 1500. The bounds
    // below leave 100 ms on either side of that for the separate clock readings.
    auto at = server_ms_to_instant(-500, ms - 500 + 1500);
    auto after = recorder_support::now();
    EXPECT_GE(at, before + std::chrono::milliseconds(1400));
    EXPECT_LE(at, after + std::chrono::milliseconds(1600));
}

}  // namespace
}  // namespace recorder_cloud
